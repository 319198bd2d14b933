#include "scanlog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "common.h"
#include "textscan.h"

const char* ff_scan = "/var/scaning.log";

long filesize(FILE* stream) {
  const long pos = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  const long size = std::ftell(stream);
  std::fseek(stream, pos, SEEK_SET);
  return size;
}

namespace {

// The scan daemon writes this where a scan begins; such a line is shown in two rows.
constexpr char marker[] = "start at";
constexpr std::size_t markerLength = sizeof marker - 1;
// One read takes at most readSize - 1 characters of a line, as fgets with a buffer of readSize
// bytes does.
constexpr std::size_t readSize = 1023;
// The line number's room in a row: at most 20 digits, past any count of lines a file can hold.
constexpr std::size_t numberRoom = 20;
// The two rows of a marker line show segmentLength characters each, from these positions;
// the character at secondFrom ends the first row and begins the second.
constexpr std::size_t firstFrom = 1;
constexpr std::size_t secondFrom = 46;
constexpr std::size_t segmentLength = 46;

// The button's text and the confirmation's caption, looked up in the catalogue.
constexpr char deleteText[] = N_("delete log");
constexpr char warningText[] = N_("Warning");
// The question, looked up with the path filled in; the catalogue holds it as one text.
constexpr char questionFormat[] = "Delete %s ?";
// TRANSLATORS: the question of the scan log screen, with the log's path.
[[maybe_unused]] constexpr char questionText[] = N_("Delete /var/scaning.log ?");
// The confirmation: Yes and No with the question icon, starting on Yes.
constexpr int confirmFlags = eMessageBox::btYes | eMessageBox::btNo | eMessageBox::iconQuestion;
constexpr int confirmDefault = eMessageBox::btYes;
// A deletion that did not happen, said with the path (and the system's reason), an OK button
// and an icon; the screen stays open.
// TRANSLATORS: the scan log's path and the system's reason.
constexpr char failedFormat[] = N_("Could not delete %s: %s");
constexpr int failedFlags = eMessageBox::btOK | eMessageBox::iconError;
// TRANSLATORS: the scan log's path; the file at that path was replaced or changed since the
// screen read it, or there was none then.
constexpr char otherFileFormat[] = N_("%s was not deleted: it is not the file shown here.");
constexpr int otherFileFlags = eMessageBox::btOK | eMessageBox::iconWarning;

// The window's title (never translated), client position and size (toolkit units).
constexpr char windowTitle[] = "Info";
constexpr ePoint clientPosition(60, 63);
constexpr eSize clientSize(600, 470);
// The delete button: left edge, distance of its top from the client area's bottom, size.
constexpr int buttonLeft = 10;
constexpr int buttonAboveBottom = 50;
constexpr eSize buttonSize(160, 40);
// The list: position, width, and what its height leaves below it.
constexpr ePoint listPosition(5, 5);
constexpr int listWidth = 590;
constexpr int listBelow = 60;
// The size line: left edge, distance of its top from the bottom, width; its height is the
// skin's line height.
constexpr int statusLeft = 180;
constexpr int statusAboveBottom = 40;
constexpr int statusWidth = 600;

// Copies the up to segmentLength characters of line from position from into work, ending at
// the line's end; how many they are.
std::size_t cutSegment(std::string_view line, std::size_t from, char* work) {
  const std::size_t n = from < line.size() ? std::min(segmentLength, line.size() - from) : 0;
  std::memcpy(work, line.data() + from, n);
  return n;
}

// The line number n as decimal text, counted up in place: converting every number anew (or
// printf) took a good part of a long log's reading.
class LineNumber {
 public:
  LineNumber() { m_digits[numberRoom - 1] = '0'; }
  // Writes "n " at row; how many bytes.
  std::size_t write(char* row) const {
    const std::size_t length = numberRoom - m_first;
    std::memcpy(row, m_digits + m_first, length);
    row[length] = ' ';
    return length + 1;
  }
  // n := n + 1.
  void next() {
    std::size_t i = numberRoom;
    while (i > m_first && m_digits[i - 1] == '9') m_digits[--i] = '0';
    if (i > m_first) {
      ++m_digits[i - 1];
    } else if (m_first > 0) {
      m_digits[--m_first] = '1';
    }
  }

 private:
  // The digits, at the end of the buffer from m_first on.
  char m_digits[numberRoom] = {};
  std::size_t m_first = numberRoom - 1;
};

// The rows of a snapshot: each made in one buffer, then copied into its own string.
class SnapshotRows : public ScanLogRowSink {
 public:
  explicit SnapshotRows(std::vector<eString>& rows) : m_rows(rows) {}
  char* room(std::size_t size) override {
    if (m_buffer.size() < size) m_buffer.resize(size);
    return m_buffer.data();
  }
  void add(std::size_t length) override { m_rows.emplace_back(m_buffer.data(), length); }

 private:
  std::vector<eString>& m_rows;
  std::string m_buffer;
};

// The rows of the screen: each made in the list box's own text store and taken there by its
// entry.
class ListRows final : public ScanLogRowSink {
 public:
  explicit ListRows(eListBox<eListBoxEntryText>* list) : m_list(list) {}
  char* room(std::size_t size) override { return m_room = m_list->textSpace(size); }
  void add(std::size_t length) override {
    new eListBoxEntryText(m_list, std::string_view(m_room, length));
  }

 private:
  eListBox<eListBoxEntryText>* m_list;
  char* m_room = nullptr;
};

// Tells the user why the log at path is still there, in a message box of its own; a failure
// also goes to the debug log.
void sayKept(const ScanLogDeletion& deletion, const char* path) {
  eString text;
  int flags = otherFileFlags;
  if (deletion.outcome == ScanLogDeletion::failed) {
    const char* reason = std::strerror(deletion.error);
    text.sprintf(catalogueText(failedFormat), path, reason);
    eDebug("could not delete \"%s\": %s", path, reason);
    flags = failedFlags;
  } else {
    text.sprintf(catalogueText(otherFileFormat), path);
  }
  eMessageBox notice(text, translated(warningText), flags, eMessageBox::btOK, 0);
  notice.show();
  notice.exec();
  notice.hide();
}

bool sameFile(const ScanLogFile& shown, const struct stat& now) {
  return S_ISREG(now.st_mode) && now.st_dev == shown.device && now.st_ino == shown.inode &&
         now.st_size == shown.size && now.st_mtim.tv_sec == shown.modified.tv_sec &&
         now.st_mtim.tv_nsec == shown.modified.tv_nsec;
}

// readScanLogRows for rows of a known type: the screen's rows are made without a virtual call
// each.
template <class Rows>
eString readRows(FILE* stream, const char* path, Rows& rows) {
  // The lines as fgets with a buffer of readSize bytes would read them, in views into the
  // reader's block: no call into stdio and no copy per line.
  ChunkReader reader(stream, readSize - 1);
  // Counted as text, the number is defined however long the log; up to the int range the
  // numbers shown are those of "%d".
  LineNumber n;
  for (std::string_view chunk; reader.next(chunk); n.next()) {
    // A row shows the line up to a NUL byte it may hold, as "%s" would.
    const std::string_view text = reader.textUptoNul(chunk);
    if (!holdsText(text, std::string_view(marker, markerLength))) {
      // The row is made where it is kept, its size known: the number and the blank, then the
      // line.
      char* row = rows.room(numberRoom + 1 + text.size());
      const std::size_t prefix = n.write(row);
      std::memcpy(row + prefix, text.data(), text.size());
      rows.add(prefix + text.size());
      continue;
    }
    for (const std::size_t from : {firstFrom, secondFrom}) {
      char* row = rows.room(numberRoom + 1 + segmentLength);
      const std::size_t prefix = n.write(row);
      rows.add(prefix + cutSegment(text, from, row + prefix));
    }
  }
  eString status;
  status.sprintf("size of %s : %ld bytes", path, filesize(stream));
  return status;
}

template <class Rows>
ScanLogRead readAt(const char* path, Rows& rows) {
  ScanLogRead read;
  // Only a regular file is a log: a folder would read as nothing and give a size that is
  // none, and a pipe or a device could block the screen or never end.
  FILE* stream = openRegularFile(path);
  if (!stream) {
    read.status.sprintf("file \"%s\" not found", path);
    eDebug("file \"%s\" not found", path);
    return read;
  }
  read.status = readRows(stream, path, rows);
  struct stat st;
  if (::fstat(::fileno(stream), &st) == 0) {
    read.file = ScanLogFile{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  std::fclose(stream);
  eDebug("close file");
  return read;
}

}  // namespace

eString readScanLogRows(FILE* stream, const char* path, ScanLogRowSink& rows) {
  return readRows(stream, path, rows);
}

ScanLogRead readScanLogRows(const char* path, ScanLogRowSink& rows) { return readAt(path, rows); }

ScanLogSnapshot readScanLog(FILE* stream, const char* path) {
  ScanLogSnapshot snap;
  SnapshotRows rows(snap.rows);
  snap.status = readScanLogRows(stream, path, rows);
  return snap;
}

ScanLogSnapshot readScanLog(const char* path) {
  ScanLogSnapshot snap;
  SnapshotRows rows(snap.rows);
  ScanLogRead read = readScanLogRows(path, rows);
  snap.status = std::move(read.status);
  snap.file = read.file;
  return snap;
}

ScanLogDeletion deleteScanLog(const char* path, const ScanLogFile& shown) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT) return {ScanLogDeletion::gone};
    return {ScanLogDeletion::failed, errno};
  }
  if (!shown.read || !sameFile(shown, st)) return {ScanLogDeletion::otherFile};
  // unlink, not remove: whatever stands at the log's path, a folder is never taken away.
  if (::unlink(path) == 0) return {ScanLogDeletion::deleted};
  if (errno == ENOENT) return {ScanLogDeletion::gone};
  return {ScanLogDeletion::failed, errno};
}

eScanLogDialog::eScanLogDialog() : eWindow(1) {
  const int lineHeight = skinLineHeight();

  setText(windowTitle);
  cmove(clientPosition);
  cresize(clientSize);

  // The delete button, on the red key.
  deleteButton = new eButton(this, nullptr, 1, "eButton");
  deleteButton->move(ePoint(buttonLeft, getClientRect().height() - buttonAboveBottom));
  deleteButton->resize(buttonSize);
  deleteButton->setShortcut("red");
  deleteButton->setShortcutPixmap("red");
  deleteButton->loadDeco();
  deleteButton->setText(translated(deleteText));

  // The list of rows.
  listbox = new eListBox<eListBoxEntryText>(this, nullptr, 1, eListBoxEntryText::getEntryHeight(),
                                            "eListBox");
  listbox->setFlags(eListBoxBase::flagNoWrap);
  listbox->move(listPosition);
  listbox->resize(eSize(listWidth, getClientRect().height() - listBelow));

  // The log as it is now. Each row goes to its entry as soon as it is read, so that a long log
  // is held once, in the list, and never a second time in a table of rows.
  ListRows rows(listbox);
  const ScanLogRead read = readAt(ff_scan, rows);
  shownLog = read.file;

  // The size line.
  auto* status = new eLabel(this, 0, 0, "eLabel");
  status->setText(read.status);
  status->move(ePoint(statusLeft, getClientRect().height() - statusAboveBottom));
  status->resize(eSize(statusWidth, lineHeight));

  deleteButton->pressed.connect(SigC::slot(*this, &eScanLogDialog::dellog));
  setFocus(listbox);
}

eScanLogDialog::~eScanLogDialog() = default;

void eScanLogDialog::dellog() {
  eString question;
  question.sprintf(questionFormat, ff_scan);
  eMessageBox box(translated(question.c_str()), translated(warningText), confirmFlags,
                  confirmDefault, 0);
  box.show();
  if (box.exec() != eMessageBox::btYes) {
    box.hide();
    return;
  }
  eString path;
  path.sprintf("%s", ff_scan);
  const ScanLogDeletion deletion = deleteScanLog(path.c_str(), shownLog);
  const bool closes =
      deletion.outcome == ScanLogDeletion::deleted || deletion.outcome == ScanLogDeletion::gone;
  if (closes) accept();
  box.hide();
  if (!closes) sayKept(deletion, ff_scan);
}
