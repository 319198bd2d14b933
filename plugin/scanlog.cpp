#include "scanlog.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>

const char* ff_scan = "/var/scaning.log";

namespace {

// The scan daemon writes this where a scan begins; such a line is shown in two rows.
constexpr char kMarker[] = "start at";
// One read takes at most kReadSize - 1 characters of a line into a buffer of kLineBuffer.
constexpr int kLineBuffer = 1024;
constexpr int kReadSize = 1023;
// The two rows of a marker line show kSegmentLength characters each, from these positions;
// the character at kSecondFrom ends the first row and begins the second.
constexpr std::size_t kFirstFrom = 1;
constexpr std::size_t kSecondFrom = 46;
constexpr std::size_t kSegmentLength = 46;

// Copies the up to kSegmentLength characters of line (len long) from position from into work,
// ending at the line's end.
void cutSegment(const char* line, std::size_t len, std::size_t from, char* work) {
  const std::size_t n = from < len ? std::min(kSegmentLength, len - from) : 0;
  std::memcpy(work, line + from, n);
  work[n] = '\0';
}

// Opens path for reading when it is a regular file: a folder would read as nothing and report
// a size that is not one, and a pipe or a device could block or never end.
FILE* openLog(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* stream = ::fdopen(fd, "r");
  if (!stream) ::close(fd);
  return stream;
}

}  // namespace

long filesize(FILE* stream) {
  const long pos = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  const long size = std::ftell(stream);
  std::fseek(stream, pos, SEEK_SET);
  return size;
}

ScanLogSnapshot readScanLog(FILE* stream, const char* path) {
  ScanLogSnapshot snap;
  char line[kLineBuffer];
  char work[kLineBuffer];
  // A long keeps the count defined however long the log; the numbers shown are the same.
  long n = 0;
  // fgets yields nothing at the end of the file and on a read error alike.
  while (std::fgets(line, kReadSize, stream)) {
    if (std::strstr(line, kMarker)) {
      const std::size_t len = std::strlen(line);
      cutSegment(line, len, kFirstFrom, work);
      snap.rows.emplace_back().sprintf("%ld %s", n, work);
      cutSegment(line, len, kSecondFrom, work);
      snap.rows.emplace_back().sprintf("%ld %s", n, work);
    } else {
      snap.rows.emplace_back().sprintf("%ld %s", n, line);
    }
    ++n;
  }
  snap.status.sprintf("size of %s : %ld bytes", path, filesize(stream));
  return snap;
}

ScanLogSnapshot readScanLog(const char* path) {
  FILE* stream = openLog(path);
  if (!stream) {
    ScanLogSnapshot snap;
    snap.status.sprintf("file \"%s\" not found", path);
    eDebug("file \"%s\" not found", path);
    return snap;
  }
  ScanLogSnapshot snap = readScanLog(stream, path);
  std::fclose(stream);
  eDebug("close file");
  return snap;
}

eScanLogDialog::eScanLogDialog() : eWindow(1) {
  const int lineHeight = eSkin::getActive()->queryValue("fontsize", 20);

  setText("Info");
  cmove(ePoint(60, 63));
  cresize(eSize(600, 470));

  // The delete button, on the red key.
  deleteButton = new eButton(this, nullptr, 1, "eButton");
  deleteButton->move(ePoint(10, getClientRect().height() - 50));
  deleteButton->resize(eSize(160, 40));
  deleteButton->setShortcut("red");
  deleteButton->setShortcutPixmap("red");
  deleteButton->loadDeco();
  deleteButton->setText(dcgettext(nullptr, "delete log", LC_MESSAGES));

  // The list of rows.
  listbox = new eListBox<eListBoxEntryText>(this, nullptr, 1, eListBoxEntryText::getEntryHeight(),
                                            "eListBox");
  listbox->setFlags(eListBoxBase::flagNoWrap);
  listbox->move(ePoint(5, 5));
  listbox->resize(eSize(590, getClientRect().height() - 60));

  // The log as it is now; each row's text goes to its entry and is freed at once, so that a
  // long log is held once, not twice.
  ScanLogSnapshot snap = readScanLog(ff_scan);
  for (eString& row : snap.rows) {
    new eListBoxEntryText(listbox, row);
    eString().swap(row);
  }

  // The size line.
  auto* status = new eLabel(this, 0, 0, "eLabel");
  status->setText(snap.status);
  status->move(ePoint(180, getClientRect().height() - 40));
  status->resize(eSize(600, lineHeight));

  deleteButton->pressed.connect(SigC::slot(*this, &eScanLogDialog::dellog));
  setFocus(listbox);
}

eScanLogDialog::~eScanLogDialog() = default;

void eScanLogDialog::dellog() {
  // The question is looked up filled in: the catalogue holds it with the path.
  eString question;
  question.sprintf("Delete %s ?", ff_scan);
  eMessageBox box(
      dcgettext(nullptr, question.c_str(), LC_MESSAGES), dcgettext(nullptr, "Warning", LC_MESSAGES),
      eMessageBox::btYes | eMessageBox::btNo | eMessageBox::iconQuestion, eMessageBox::btYes, 0);
  box.show();
  if (box.exec() == eMessageBox::btYes) {
    eString path;
    path.sprintf("%s", ff_scan);
    // unlink, not remove: whatever stands at the log's path, a folder is never taken away.
    ::unlink(path.c_str());
    accept();
  }
  box.hide();
}
