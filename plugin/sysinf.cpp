#include "sysinf.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "textscan.h"

namespace {

// The kernel's table of flash partitions.
const char* const mtdPath = "/proc/mtd";
// The mounted file systems, sizes in units of K, M and G. Its listing comes through a pipe, so
// nothing is written to the world-writable /var/tmp where a planted link would redirect it.
const char* const dfCommand = "df -h";

// One read takes at most this many characters of a line; the rest comes in the next read.
constexpr std::size_t chunkLength = 1023;

// The OK button's text, looked up in the catalogue.
constexpr char okText[] = N_("OK");

// The widths of the mount table's fields, in characters: file system; size, used, available,
// use percentage and mount point. A longer word is not cut.
constexpr std::size_t filesystemWidth = 35;
constexpr std::size_t sizeWidth = 6;
constexpr std::size_t percentWidth = 4;
constexpr std::size_t mountWidth = 50;
// The partitions' sizes show at least this many hexadecimal digits.
constexpr std::size_t sizeDigits = 8;

// The scanners below read one line as sscanf does, up to its first NUL, each advancing p past
// what it took and giving false where the line does not match; unlike sscanf they never
// overflow a number and hold every word whole.

// Exactly the characters of text, no white space skipped.
bool scanLiteral(std::string_view& p, std::string_view text) {
  if (p.substr(0, text.size()) != text) return false;
  p.remove_prefix(text.size());
  return true;
}

// A decimal int with an optional sign after white space; one beyond the range of an int does
// not match.
bool scanInt(std::string_view& p, int& out) {
  std::string_view rest = p;
  int value = 0;
  if (scanDecimal(rest, value) != Decimal::inRange) return false;
  out = value;
  p = rest;
  return true;
}

// The next word, whole; false at the end of the line.
bool scanNextWord(std::string_view& p, std::string_view& out) {
  out = scanWord(p);
  return !out.empty();
}

// One partition line's fields, cleared for every line.
struct PartitionFields {
  int number = 0;
  unsigned long long size = 0;
  unsigned long long erasesize = 0;
  std::string_view words[3];
};

// "mtd<number>: <size> <erasesize> <word> <word> <word>": stops at the first part that does
// not match, leaving the rest cleared; whatever follows the third word is ignored.
// The words are views into line.
PartitionFields parsePartitionLine(std::string_view line) {
  PartitionFields f;
  std::string_view p = uptoNul(line);
  (void)(scanLiteral(p, "mtd") && scanInt(p, f.number) && scanLiteral(p, ":") &&
         scanHex(p, f.size) && scanHex(p, f.erasesize) && scanNextWord(p, f.words[0]) &&
         scanNextWord(p, f.words[1]) && scanNextWord(p, f.words[2]));
  return f;
}

// Adds one row of the details column (or its header): "%-6s  %-6s  %-6s  %-4s %-50s\n". A
// '0' flag next to '-' would change nothing: '-' pads with blanks on the right.
void addDetailsRow(ColumnText& column, std::string_view size, std::string_view used,
                   std::string_view avail, std::string_view use, std::string_view mounted) {
  if (size.size() <= sizeWidth && used.size() <= sizeWidth && avail.size() <= sizeWidth &&
      use.size() <= percentWidth && mounted.size() <= mountWidth) {
    // Every text within its field, as in nearly every row: the fields begin where their
    // widths put them.
    constexpr std::size_t usedAt = sizeWidth + 2;
    constexpr std::size_t availAt = usedAt + sizeWidth + 2;
    constexpr std::size_t useAt = availAt + sizeWidth + 2;
    constexpr std::size_t mountedAt = useAt + percentWidth + 1;
    constexpr std::size_t length = mountedAt + mountWidth + 1;
    char* line = column.addBlankLine(length);
    copyText(line, size);
    copyText(line + usedAt, used);
    copyText(line + availAt, avail);
    copyText(line + useAt, use);
    copyText(line + mountedAt, mounted);
    line[length - 1] = '\n';
    return;
  }
  column.addLine({{size, sizeWidth, 2},
                  {used, sizeWidth, 2},
                  {avail, sizeWidth, 2},
                  {use, percentWidth, 1},
                  {mounted, mountWidth, 0}});
}

// Adds one row of the file system column (or its header): "%-35s\n".
void addFilesystemRow(ColumnText& column, std::string_view filesystem) {
  column.addLine({{filesystem, filesystemWidth, 0}});
}

// text is taken over by the label: a column of many rows is never copied.
void addLabel(eWidget* parent, eString text, const ePoint& position, const eSize& size) {
  auto* label = new eLabel(parent, 0, 0, "eLabel");  // owned by parent
  label->setText(std::move(text));
  label->move(position);
  label->resize(size);
}

}  // namespace

PartitionTable readPartitionTable(std::FILE* file) {
  PartitionTable table;
  table.number = "dev:\n";
  table.size = "size\n";
  table.erasesize = "erasesize\n";
  table.name = "name\n";

  ChunkReader reader(file, chunkLength);
  std::string_view line;
  if (!reader.next(line)) return table;  // the header
  while (reader.next(line)) {
    // "mtd%d:\n", "%08llx\n" twice and "%s %s %s\n", without a format string.
    const PartitionFields f = parsePartitionLine(line);
    table.number += "mtd";
    appendDecimal(table.number, f.number);
    table.number += ":\n";
    appendHex(table.size, f.size, sizeDigits);
    table.size += '\n';
    appendHex(table.erasesize, f.erasesize, sizeDigits);
    table.erasesize += '\n';
    table.name.append(f.words[0]).append(1, ' ').append(f.words[1]).append(1, ' ');
    table.name.append(f.words[2]).append(1, '\n');
    ++table.lines;
  }
  return table;
}

PartitionTable readPartitionTable(const char* path) {
  std::FILE* file = openRegularFile(path);
  if (file == nullptr) return readPartitionTable(static_cast<std::FILE*>(nullptr));
  PartitionTable table = readPartitionTable(file);
  std::fclose(file);
  return table;
}

MountTable readMountTable(std::FILE* file) {
  MountTable table;
  ColumnText filesystem, details;
  addFilesystemRow(filesystem, "Filesystem");
  addDetailsRow(details, "Size", "Used", "Avail.", "Use%", "Mounted");

  ChunkReader reader(file, chunkLength);
  std::string_view line;
  if (reader.next(line)) {  // the header
    // File system, size, used, available, use percentage, mount point; fewer words leave the
    // rest empty, more are ignored.
    constexpr std::size_t fields = 6;
    // The words of up to this many lines are scanned at a time.
    constexpr std::size_t batch = 64;
    std::string_view words[batch * fields];
    const auto addRow = [&](const std::string_view* w) {
      addFilesystemRow(filesystem, w[0]);
      addDetailsRow(details, w[1], w[2], w[3], w[4], w[5]);
      ++table.lines;
    };
    for (;;) {
      // The lines that lie whole in the block, many at a time; a line that goes on into the
      // next block or is longer than a chunk, and a block with a NUL byte, chunk by chunk.
      const std::string_view lines = reader.wholeLines();
      if (!lines.empty()) {
        const ScannedLines scanned = scanLineWords(lines, chunkLength, words, fields, batch);
        for (std::size_t i = 0; i < scanned.lines; ++i) addRow(words + i * fields);
        reader.skip(scanned.bytes);
        if (scanned.lines > 0) continue;
      }
      if (!reader.next(line)) break;
      scanWords(reader.textUptoNul(line), words, fields);
      addRow(words);
    }
  }
  table.filesystem = filesystem.take();
  table.details = details.take();
  return table;
}

MountTable runMountTable(const char* command) {
  const CommandOutput output(command);
  return readMountTable(output.stream());
}

eSysInfDialog::eSysInfDialog() : eWindow(1), okButton(nullptr) {
  const int f = skinLineHeight();
  setText("Info");
  cmove(ePoint(60, 70));
  cresize(eSize(600, 450));
  const eRect client = getClientRect();
  const int h = client.bottom() - client.top();

  // The OK button on the green key.
  okButton = new eButton(this, nullptr, 1, "eButton");
  okButton->move(ePoint(10, h - 50));
  okButton->resize(eSize(160, 40));
  okButton->setShortcut("green");
  okButton->setShortcutPixmap("green");
  okButton->loadDeco();
  okButton->setText(translated(okText));
  okButton->pressed.connect(SigC::slot(*this, &eWidget::accept));

  // The flash partitions: a caption and four columns of m lines.
  PartitionTable parts = readPartitionTable(mtdPath);
  const long long m = parts.lines;
  addLabel(this, "MTD blocks:", ePoint(5, 5), eSize(100, f));
  addLabel(this, std::move(parts.number), ePoint(5, toolkitUnits(f + 5LL)),
           eSize(70, toolkitUnits(f * m)));
  addLabel(this, std::move(parts.size), ePoint(70, toolkitUnits(f + 5LL)),
           eSize(100, toolkitUnits(f * m)));
  addLabel(this, std::move(parts.erasesize), ePoint(190, toolkitUnits(f + 5LL)),
           eSize(100, toolkitUnits(f * m)));
  addLabel(this, std::move(parts.name), ePoint(300, toolkitUnits(f + 5LL)),
           eSize(350, toolkitUnits(f * m)));

  // The mounted file systems below them: a caption and two columns, d lines high each.
  MountTable mounts = runMountTable(dfCommand);
  const long long d = mounts.lines;
  addLabel(this, "Mounts:\n\n", ePoint(5, toolkitUnits(f * m + 20)),
           eSize(240, toolkitUnits(f * d)));
  addLabel(this, std::move(mounts.filesystem), ePoint(5, toolkitUnits(f * m + f + 25)),
           eSize(270, toolkitUnits(f * d)));
  addLabel(this, std::move(mounts.details), ePoint(280, toolkitUnits(f * m + f + 25)),
           eSize(500, toolkitUnits(f * d)));
}

eSysInfDialog::~eSysInfDialog() = default;

void eSysInfDialog::exit() { accept(); }
