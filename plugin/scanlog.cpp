#include "scanlog.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common.h"

const char* ff_scan = "/var/scaning.log";

namespace {

// The scan daemon writes this where a scan begins; such a line is shown in two rows.
constexpr char marker[] = "start at";
// One read takes at most readSize - 1 characters of a line into a buffer of lineBuffer bytes.
constexpr int lineBuffer = 1024;
constexpr int readSize = 1023;
// The stream's buffer for the log, in bytes.
constexpr std::size_t logBuffer = 64 * 1024;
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

// Copies the up to segmentLength characters of line (len long) from position from into work,
// ending at the line's end; how many they are.
std::size_t cutSegment(const char* line, std::size_t len, std::size_t from, char* work) {
  const std::size_t n = from < len ? std::min(segmentLength, len - from) : 0;
  std::memcpy(work, line + from, n);
  work[n] = '\0';
  return n;
}

// Makes row the text "%ld %s" of the line number n and the length characters of text,
// replacing its content. Built without a format string: a log of a million lines spent most
// of its reading in printf.
void formatRow(eString& row, long n, const char* text, std::size_t length) {
  char number[24];
  const std::size_t digits =
      static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number);
  row.assign(number, digits).append(1, ' ').append(text, length);
}

}  // namespace

long filesize(FILE* stream) {
  const long pos = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  const long size = std::ftell(stream);
  std::fseek(stream, pos, SEEK_SET);
  return size;
}

eString readScanLogRows(FILE* stream, const char* path, const ScanLogRowSink& addRow) {
  char line[lineBuffer];
  char work[lineBuffer];
  // Every row is formatted anew into this one text, so that reading allocates nothing per row.
  eString row;
  // A long keeps the count defined however long the log; the numbers shown are the same.
  long n = 0;
  // fgets yields nothing at the end of the file and on a read error alike. The stream is this
  // function's alone while it reads, so the unlocked form serves: a log of a million lines
  // spent a good part of its reading in the stream's lock.
  while (fgets_unlocked(line, readSize, stream)) {
    // A row shows the line up to a NUL byte it may hold, as "%s" would.
    const std::size_t len = std::strlen(line);
    if (std::strstr(line, marker)) {
      formatRow(row, n, work, cutSegment(line, len, firstFrom, work));
      addRow(row);
      formatRow(row, n, work, cutSegment(line, len, secondFrom, work));
      addRow(row);
    } else {
      formatRow(row, n, line, len);
      addRow(row);
    }
    ++n;
  }
  eString status;
  status.sprintf("size of %s : %ld bytes", path, filesize(stream));
  return status;
}

eString readScanLogRows(const char* path, const ScanLogRowSink& addRow) {
  // Only a regular file is a log: a folder would read as nothing and give a size that is
  // none, and a pipe or a device could block the screen or never end.
  FILE* stream = openRegularFile(path);
  if (!stream) {
    eString status;
    status.sprintf("file \"%s\" not found", path);
    eDebug("file \"%s\" not found", path);
    return status;
  }
  // Larger reads than stdio's default: a long log comes in fewer system calls.
  std::setvbuf(stream, nullptr, _IOFBF, logBuffer);
  eString status = readScanLogRows(stream, path, addRow);
  std::fclose(stream);
  eDebug("close file");
  return status;
}

ScanLogSnapshot readScanLog(FILE* stream, const char* path) {
  ScanLogSnapshot snap;
  snap.status =
      readScanLogRows(stream, path, [&snap](const eString& row) { snap.rows.push_back(row); });
  return snap;
}

ScanLogSnapshot readScanLog(const char* path) {
  ScanLogSnapshot snap;
  snap.status = readScanLogRows(path, [&snap](const eString& row) { snap.rows.push_back(row); });
  return snap;
}

eScanLogDialog::eScanLogDialog() : eWindow(1) {
  const int lineHeight = eSkin::getActive()->queryValue("fontsize", 20);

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
  const eString sizeLine =
      readScanLogRows(ff_scan, [this](const eString& row) { new eListBoxEntryText(listbox, row); });

  // The size line.
  auto* status = new eLabel(this, 0, 0, "eLabel");
  status->setText(sizeLine);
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
  if (box.exec() == eMessageBox::btYes) {
    eString path;
    path.sprintf("%s", ff_scan);
    // unlink, not remove: whatever stands at the log's path, a folder is never taken away.
    ::unlink(path.c_str());
    accept();
  }
  box.hide();
}
