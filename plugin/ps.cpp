#include "ps.h"

#include <libintl.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "extramenu.h"

// Marks a text for the catalogue template; it is looked up where it is used.
#define N_(text) text

namespace {

// The process listing, read straight from the command's output: no file at a fixed name in a
// world-writable folder that another user could plant or read.
constexpr char psCommand[] = "ps";
// The kill of one process; the blank-free decimal pid is all that goes into it.
constexpr char killCommand[] = "kill -9 ";

// One read takes at most chunkBytes - 1 characters of a line.
constexpr int chunkBytes = 1023;

// The confirmation's question (one %s for the pid) and caption, both looked up in the
// catalogue.
constexpr char killQuestionText[] = N_("Kill %s pid?");
constexpr char killCaptionText[] = N_("kill pid");
// The confirmation: Yes and No with the question icon, starting on Yes.
constexpr int confirmFlags = eMessageBox::btYes | eMessageBox::btNo | eMessageBox::iconQuestion;
constexpr int confirmDefault = eMessageBox::btYes;

// The window's title (never translated), client position and size (toolkit units).
constexpr char windowTitle[] = "Info";
constexpr ePoint clientPosition(110, 63);
constexpr eSize clientSize(500, 450);
// The list: left edge, gap below the header label, width, and what its height leaves below it.
constexpr int listLeft = 5;
constexpr int listGapBelowHeader = 10;
constexpr int listWidth = 490;
constexpr int listHeightShort = 40;
// The header label: position and width; its height is the skin's line height.
constexpr ePoint headerPosition(5, 5);
constexpr int headerWidth = 500;

// What a "%d" scan finds at the start of a line.
enum class PidScan { none, inRange, outOfRange };

bool isScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scans line as "%d" does: optional white space, an optional sign and decimal digits. Unlike
// sscanf it is defined for any number of digits: a number outside the range of an int is
// reported as such, never wrapped.
PidScan scanPid(const char* line, int* value) {
  const char* p = line;
  while (isScanSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return PidScan::none;
  // Saturates just past the largest magnitude an int holds (that of INT_MIN), so that no
  // number of digits overflows it.
  constexpr long long maxMagnitude = -static_cast<long long>(INT_MIN);
  long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (magnitude <= maxMagnitude) magnitude = magnitude * 10 + (*p - '0');
  if (negative ? magnitude > maxMagnitude : magnitude > INT_MAX) return PidScan::outOfRange;
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return PidScan::inRange;
}

// format with pid in place of its one %s and "%%" as %; nothing for a format that holds any
// other conversion, or no or a second %s.
std::optional<eString> substitutePid(const char* format, const eString& pid) {
  if (!format) return std::nullopt;
  eString text;
  bool placed = false;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      text += *p;
    } else if (p[1] == '%') {
      text += '%';
      ++p;
    } else if (p[1] == 's' && !placed) {
      text += pid;
      placed = true;
      ++p;
    } else {
      return std::nullopt;
    }
  }
  if (!placed) return std::nullopt;
  return text;
}

// line through the catalogue, unchanged where it holds none. A line with a NUL byte cannot be
// a msgid, and the empty msgid would give the catalogue's own header.
eString translatedLine(const eString& line) {
  if (line.empty() || line.find('\0') != eString::npos) return line;
  const char* translated = dcgettext(nullptr, line.c_str(), LC_MESSAGES);
  return translated == line.c_str() ? line : eString(translated);
}

// Holds one entry's pid text. It is a base of the entry, ahead of eListBoxEntryText, so that
// the text exists before the entry takes a pointer to it as its key and is released only
// after the entry has left its list box.
struct PidText {
  eString pid;
};

// A list entry that owns the pid text its key points to.
class PsEntry : private PidText, public eListBoxEntryText {
 public:
  PsEntry(eListBox<eListBoxEntryText>* list, const eString& text, const eString& pidText)
      : PidText{pidText}, eListBoxEntryText(list, text, &pid, 0, eString(), 0) {}
};

// Runs ps and reads its output through a pipe.
PsListing takeSnapshot() {
  std::FILE* output = ::popen(psCommand, "r");
  eDebug("[write ps info]");
  PsListing listing = readPsListing(output);
  if (output) ::pclose(output);
  return listing;
}

}  // namespace

PsListing readPsListing(std::FILE* stream) {
  PsListing listing;
  if (!stream) return listing;
  char chunk[chunkBytes];
  // The header's number, if any, keys no process line: a first row without one gets "0".
  eString pid = "0";
  bool first = true;
  // Whether the chunk before ended its line: only a chunk that begins a line is scanned. The
  // rest of a long line is a row of its own but belongs to the line's process, whatever it
  // begins with.
  bool lineStart = true;
  for (;;) {
    // Filled with line ends first, so that the NUL fgets ends the chunk with is the last one in
    // the buffer: a NUL byte of the line itself is kept, not taken for the chunk's end.
    std::memset(chunk, '\n', sizeof chunk);
    // fgets yields nothing at the end of the stream and on a read error alike.
    if (std::ferror(stream) || !std::fgets(chunk, sizeof chunk, stream)) break;
    std::size_t length = sizeof chunk - 1;
    while (chunk[length] != '\0') --length;
    eString text(chunk, length);
    const bool scanned = lineStart;
    lineStart = length > 0 && chunk[length - 1] == '\n';
    if (first) {
      listing.header = std::move(text);
      first = false;
      continue;
    }
    int value = 0;
    switch (scanned ? scanPid(chunk, &value) : PidScan::none) {
      case PidScan::none:
        break;
      case PidScan::inRange:
        pid.sprintf("%d", value);
        break;
      case PidScan::outOfRange:
        pid.clear();
        break;
    }
    listing.rows.push_back(PsRow{std::move(text), pid});
  }
  return listing;
}

PsListing readPsListing(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return PsListing();
  PsListing listing = readPsListing(file);
  std::fclose(file);
  return listing;
}

bool isKillablePid(const eString& pid) {
  // At most the ten digits of INT_MAX, without a sign or a leading zero.
  if (pid.empty() || pid.size() > 10 || pid[0] < '1' || pid[0] > '9') return false;
  long long value = 0;
  for (char c : pid) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= INT_MAX;
}

eString killQuestion(const char* format, const eString& pid) {
  if (std::optional<eString> text = substitutePid(format, pid)) return *text;
  return *substitutePid(killQuestionText, pid);
}

ePsDialog::ePsDialog() : eWindow(1) {
  const int lineHeight = eSkin::getActive()->queryValue("fontsize", 20);

  setText(windowTitle);
  cmove(clientPosition);
  cresize(clientSize);
  const int clientHeight = getClientRect().height();

  // The list of process lines.
  listbox = new eListBox<eListBoxEntryText>(this, nullptr, 1, eListBoxEntryText::getEntryHeight(),
                                            "eListBox");
  listbox->setFlags(eListBoxBase::flagNoWrap);
  listbox->move(
      ePoint(listLeft, toolkitUnits(static_cast<long long>(lineHeight) + listGapBelowHeader)));
  listbox->resize(eSize(listWidth, clientHeight - listHeightShort));

  // The processes as they are now.
  const PsListing listing = takeSnapshot();
  for (const PsRow& row : listing.rows) new PsEntry(listbox, translatedLine(row.text), row.pid);

  // The column header above the list.
  auto* header = new eLabel(this, 0, 0, "eLabel");
  header->setText(listing.header);
  header->move(headerPosition);
  header->resize(eSize(headerWidth, lineHeight));

  listbox->selected.connect(SigC::slot(*this, &ePsDialog::selectedItem));
  setFocus(listbox);
}

ePsDialog::~ePsDialog() = default;

void ePsDialog::selectedItem(eListBoxEntryText* entry) {
  if (!entry) {
    reject();
    setFocus(listbox);
    return;
  }
  // Only a positive pid is ever signalled: 0 and -1 would reach this process's own group or
  // every process of the device.
  const auto* key = static_cast<const eString*>(entry->getKey());
  if (!key || !isKillablePid(*key)) {
    setFocus(listbox);
    return;
  }
  const eString pid = *key;

  int answer;
  {
    eMessageBox box(killQuestion(dcgettext(nullptr, killQuestionText, LC_MESSAGES), pid),
                    dcgettext(nullptr, killCaptionText, LC_MESSAGES), confirmFlags, confirmDefault,
                    0);
    box.show();
    answer = box.exec();
    box.hide();
  }
  if (answer != eWidget::resultExit && answer != eMessageBox::btNo) {
    eDebug("-----kill pid  - %s-----", pid.c_str());
    const eString command = eString(killCommand) + pid;
    // A kill that fails (the process has ended meanwhile) is not reported: the screen closes.
    [[maybe_unused]] const int status = std::system(command.c_str());
    accept();
  }
  setFocus(listbox);
}
