#include "ps.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common.h"

namespace {

// The process listing, read straight from the command's output: no file at a fixed name in a
// world-writable folder that another user could plant or read.
constexpr char psCommand[] = "ps";
// The kill of one process; the blank-free decimal pid is all that goes into it.
constexpr char killCommand[] = "kill -9 ";

// One read takes at most this many characters of a line.
constexpr std::size_t chunkLength = 1022;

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

// Whether line may be looked up in the catalogue: a line with a NUL byte cannot be a msgid,
// and the empty msgid would give the catalogue's own header.
bool isMsgid(std::string_view line) {
  return !line.empty() && line.find('\0') == std::string_view::npos;
}

// An entry's help text: none. One string for every entry, not one made for each.
const eString noHelpText;

// The longest pid text, "-2147483648", fits in this room.
constexpr std::size_t pidRoom = 16;

// The key of an entry whose pid is the plain positive value: the value itself, doubled and
// odd, in the key's bits, where no text of PidTexts (at an even address) can lie. A long
// listing's pids need no memory of their own; entryPid writes such a key's text back.
void* pidKey(int value) {
  return reinterpret_cast<void*>((static_cast<std::uintptr_t>(value) << 1) | 1);
}

// A row sink for readRows, which hands each row over with its pid's value where the pid is a
// plain positive one (see canonicalPid), else 0.
class SinkRows {
 public:
  explicit SinkRows(PsRowSink& sink) : m_sink(sink) {}
  void add(std::string_view text, std::string_view pid, int) { m_sink.add(text, pid); }

 private:
  PsRowSink& m_sink;
};

// The rows of a snapshot, each copied into its own strings.
class SnapshotRows final : public PsRowSink {
 public:
  explicit SnapshotRows(std::vector<PsRow>& rows) : m_rows(rows) {}
  void add(std::string_view text, std::string_view pid) override {
    m_rows.push_back(PsRow{eString(text.data(), text.size()), eString(pid.data(), pid.size())});
  }

 private:
  std::vector<PsRow>& m_rows;
};

// The entries of the screen, plain text entries each keyed with its pid (see pidKey). A row
// that the catalogue translates (when one is in effect) shows the translation instead.
class ListRows {
 public:
  ListRows(eListBox<eListBoxEntryText>* list, PidTexts& pids, bool lookUp)
      : m_list(list), m_pids(pids), m_lookUp(lookUp) {}
  void add(std::string_view text, std::string_view pid, int value) {
    void* key = value > 0 ? pidKey(value) : const_cast<char*>(m_pids.keep(pid));
    if (m_lookUp && isMsgid(text)) {
      const eString line(text.data(), text.size());
      const char* shown = catalogueText(line.c_str());
      if (shown != line.c_str()) {
        new eListBoxEntryText(m_list, std::string_view(shown), key, 0, noHelpText, 0);
        return;
      }
    }
    new eListBoxEntryText(m_list, text, key, 0, noHelpText, 0);
  }

 private:
  eListBox<eListBoxEntryText>* m_list;
  PidTexts& m_pids;
  bool m_lookUp;
};

// The pid at the start of line where it is written as "%d" would write it, as ps writes every
// pid: white space, then one to nine digits without a leading zero, which an int always holds.
// Its digits are the pid text as they stand, copied to pid as they are found, without a scan
// and a format, and value its value; false for any other start, which the full scan takes.
// Only a start with a digit writes to pid, and the full scan makes such a start's pid anew.
bool canonicalPid(std::string_view line, char (&pid)[pidRoom], std::size_t& pidLength, int& value) {
  // ps pads a pid with a few blanks only: a plain loop over the bytes, no word-wide search.
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p != end && isScanSpace(*p)) ++p;
  if (p == end || *p < '1' || *p > '9') return false;
  std::size_t digits = 0;
  int scanned = 0;
  do {
    if (digits == 9) return false;
    scanned = scanned * 10 + (*p - '0');
    pid[digits++] = *p++;
  } while (p != end && *p >= '0' && *p <= '9');
  pidLength = digits;
  value = scanned;
  return true;
}

// readPsRows for a sink of a known type: the screen's rows are handed over without a virtual
// call each.
template <class Rows>
eString readRows(std::FILE* stream, Rows& rows) {
  ChunkReader reader(stream, chunkLength);
  std::string_view chunk;
  eString header;
  if (!reader.next(chunk)) return header;
  header.assign(chunk.data(), chunk.size());
  // Whether the chunk before ended its line: only a chunk that begins a line is scanned. The
  // rest of a long line is a row of its own but belongs to the line's process, whatever it
  // begins with. A chunk is never empty.
  bool lineStart = chunk.back() == '\n';
  // The pid is made anew in this one buffer, so that reading allocates nothing per row. The
  // header's number, if any, keys no process line: a first row without one gets "0".
  char pid[pidRoom] = {'0'};
  std::size_t pidLength = 1;
  // The pid's value where canonicalPid found it, else 0.
  int pidValue = 0;
  while (reader.next(chunk)) {
    if (lineStart && !canonicalPid(chunk, pid, pidLength, pidValue)) {
      std::string_view line = chunk;
      int value = 0;
      pidValue = 0;
      switch (scanDecimal(line, value)) {
        case Decimal::none:
          break;
        case Decimal::inRange:
          pidLength = static_cast<std::size_t>(std::to_chars(pid, pid + pidRoom, value).ptr - pid);
          break;
        case Decimal::outOfRange:
          pidLength = 0;
          break;
      }
    }
    lineStart = chunk.back() == '\n';
    rows.add(chunk, std::string_view(pid, pidLength), pidValue);
  }
  return header;
}

}  // namespace

const char* PidTexts::keep(std::string_view pid) {
  // Each text at an even address (a block's start is), apart from pidKey's odd keys.
  const std::size_t size = (pid.size() + 2) & ~std::size_t{1};
  if (m_blocks.empty() || blockBytes - m_used < size) {
    m_blocks.emplace_back(new char[std::max(blockBytes, size)]);
    m_used = 0;
  }
  char* text = m_blocks.back().get() + m_used;
  copyText(text, pid);
  text[pid.size()] = '\0';
  m_used += size;
  return text;
}

eString entryPid(const eListBoxEntryText& entry) {
  void* key = entry.getKey();
  const auto bits = reinterpret_cast<std::uintptr_t>(key);
  if (bits & 1) {
    char text[pidRoom];
    const auto result = std::to_chars(text, text + pidRoom, bits >> 1);
    return eString(text, static_cast<std::size_t>(result.ptr - text));
  }
  return key ? eString(static_cast<const char*>(key)) : eString();
}

eString readPsRows(std::FILE* stream, PsRowSink& rows) {
  SinkRows sink(rows);
  return readRows(stream, sink);
}

PsListing readPsListing(std::FILE* stream) {
  PsListing listing;
  SnapshotRows rows(listing.rows);
  listing.header = readPsRows(stream, rows);
  return listing;
}

PsListing readPsListing(const char* path) {
  std::FILE* file = openRegularFile(path);
  if (!file) return PsListing();
  PsListing listing = readPsListing(file);
  std::fclose(file);
  return listing;
}

bool isKillablePid(const eString& pid) {
  // The decimal text of 1 to INT_MAX, without a sign or a leading zero.
  if (pid.empty() || pid[0] < '1' || pid[0] > '9') return false;
  std::string_view text = pid;
  int value = 0;
  return scanDecimal(text, value) == Decimal::inRange && text.empty();
}

eString killQuestion(const char* format, const eString& pid) {
  if (std::optional<eString> text = substitutePid(format, pid)) return *text;
  return *substitutePid(killQuestionText, pid);
}

ePsDialog::ePsDialog() : eWindow(1) {
  const int lineHeight = skinLineHeight();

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

  // The processes as they are now, read from ps through a pipe. Each row goes to its entry as
  // soon as it is read, so that a long listing is held once, in the list.
  eString headerLine;
  {
    const CommandOutput output(psCommand);
    eDebug("[write ps info]");
    // A lookup costs about as much as the rest of a row: a long listing is looked up line by
    // line only where a catalogue could translate a line.
    const bool lookUp = catalogueInEffect();
    ListRows rows(listbox, pids, lookUp);
    headerLine = readRows(output.stream(), rows);
  }

  // The column header above the list.
  auto* header = new eLabel(this, 0, 0, "eLabel");
  header->setText(headerLine);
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
  const eString pid = entryPid(*entry);
  if (!isKillablePid(pid)) {
    setFocus(listbox);
    return;
  }

  int answer;
  {
    eMessageBox box(killQuestion(catalogueText(killQuestionText), pid), translated(killCaptionText),
                    confirmFlags, confirmDefault, 0);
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
