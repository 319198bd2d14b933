#include "sysinf.h"

#include <libintl.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <string>

#include "extramenu.h"

namespace {

// The kernel's table of flash partitions.
const char* const mtdPath = "/proc/mtd";
// The mounted file systems, sizes in units of K, M and G. Its listing comes through a pipe, so
// nothing is written to the world-writable /var/tmp where a planted link would redirect it.
const char* const dfCommand = "df -h";

// One read takes at most 1023 characters of a line; the rest comes in the next read.
constexpr int lineBufferSize = 1024;

// The C locale's white space, which separates the words of a line.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scanners below read one line as sscanf does, up to its first NUL, each advancing p past
// what it took and giving false where the line does not match; unlike sscanf they never
// overflow a number and hold every word whole.

void skipSpace(const char*& p) {
  while (*p != '\0' && isSpace(*p)) ++p;
}

// Exactly the characters of text, no white space skipped.
bool scanLiteral(const char*& p, const char* text) {
  const char* q = p;
  for (; *text != '\0'; ++text, ++q)
    if (*q != *text) return false;
  p = q;
  return true;
}

// A decimal int with an optional sign after white space; one beyond the range of an int does
// not match.
bool scanInt(const char*& p, int& out) {
  skipSpace(p);
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!isDigit(*q)) return false;
  const unsigned long long limit = negative ? 1ULL + INT_MAX : INT_MAX;
  unsigned long long value = 0;
  for (; isDigit(*q); ++q) {
    value = value * 10 + static_cast<unsigned>(*q - '0');
    if (value > limit) return false;
  }
  out = negative ? static_cast<int>(-static_cast<long long>(value)) : static_cast<int>(value);
  p = q;
  return true;
}

// A hexadecimal size after white space, with an optional + and 0x; sizes of flash beyond 4 GiB
// are held whole in 64 bits. A minus sign or a value beyond 64 bits does not match.
bool scanHex(const char*& p, unsigned long long& out) {
  skipSpace(p);
  const char* q = p;
  if (*q == '+') ++q;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && hexValue(q[2]) >= 0) q += 2;
  if (hexValue(*q) < 0) return false;
  unsigned long long value = 0;
  for (; hexValue(*q) >= 0; ++q) {
    if (value >> 60 != 0) return false;
    value = value << 4 | static_cast<unsigned>(hexValue(*q));
  }
  out = value;
  p = q;
  return true;
}

// The next run of characters other than white space, whole; false at the end of the line.
bool scanWord(const char*& p, std::string& out) {
  skipSpace(p);
  if (*p == '\0') return false;
  const char* start = p;
  while (*p != '\0' && !isSpace(*p)) ++p;
  out.assign(start, p);
  return true;
}

// One partition line's fields, cleared for every line.
struct PartitionFields {
  int number = 0;
  unsigned long long size = 0;
  unsigned long long erasesize = 0;
  std::string words[3];
};

// "mtd<number>: <size> <erasesize> <word> <word> <word>": stops at the first part that does
// not match, leaving the rest cleared; whatever follows the third word is ignored.
PartitionFields parsePartitionLine(const char* line) {
  PartitionFields f;
  const char* p = line;
  (void)(scanLiteral(p, "mtd") && scanInt(p, f.number) && scanLiteral(p, ":") &&
         scanHex(p, f.size) && scanHex(p, f.erasesize) && scanWord(p, f.words[0]) &&
         scanWord(p, f.words[1]) && scanWord(p, f.words[2]));
  return f;
}

// One row of the details column (and its header): the format is written once, here.
eString detailsRow(const char* size, const char* used, const char* avail, const char* use,
                   const char* mounted) {
  // A '0' flag next to '-' would change nothing: '-' pads with blanks on the right.
  eString row;
  row.sprintf("%-6s  %-6s  %-6s  %-4s %-50s\n", size, used, avail, use, mounted);
  return row;
}

eString filesystemRow(const char* filesystem) {
  eString row;
  row.sprintf("%-35s\n", filesystem);
  return row;
}

void addLabel(eWidget* parent, const eString& text, const ePoint& position, const eSize& size) {
  auto* label = new eLabel(parent, 0, 0, "eLabel");  // owned by parent
  label->setText(text);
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
  if (file == nullptr) return table;

  char line[lineBufferSize];
  if (std::fgets(line, sizeof line, file) == nullptr) return table;  // the header
  while (!std::ferror(file) && std::fgets(line, sizeof line, file) != nullptr) {
    const PartitionFields f = parsePartitionLine(line);
    eString row;
    table.number += row.sprintf("mtd%d:\n", f.number);
    table.size += row.sprintf("%08llx\n", f.size);
    table.erasesize += row.sprintf("%08llx\n", f.erasesize);
    table.name +=
        row.sprintf("%s %s %s\n", f.words[0].c_str(), f.words[1].c_str(), f.words[2].c_str());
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
  table.filesystem = filesystemRow("Filesystem");
  table.details = detailsRow("Size", "Used", "Avail.", "Use%", "Mounted");
  if (file == nullptr) return table;

  char line[lineBufferSize];
  if (std::fgets(line, sizeof line, file) == nullptr) return table;  // the header
  while (!std::ferror(file) && std::fgets(line, sizeof line, file) != nullptr) {
    // File system, size, used, available, use percentage, mount point; fewer words leave the
    // rest empty, more are ignored.
    std::string w[6];
    const char* p = line;
    for (auto& word : w)
      if (!scanWord(p, word)) break;
    table.filesystem += filesystemRow(w[0].c_str());
    table.details +=
        detailsRow(w[1].c_str(), w[2].c_str(), w[3].c_str(), w[4].c_str(), w[5].c_str());
    ++table.lines;
  }
  return table;
}

MountTable runMountTable(const char* command) {
  std::FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return readMountTable(static_cast<std::FILE*>(nullptr));
  MountTable table = readMountTable(pipe);
  pclose(pipe);  // waits for the command; its exit status changes nothing shown
  return table;
}

eSysInfDialog::eSysInfDialog() : eWindow(1), okButton(nullptr) {
  const int f = eSkin::getActive()->queryValue("fontsize", 20);  // line height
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
  okButton->setText(dcgettext(nullptr, "OK", LC_MESSAGES));
  okButton->pressed.connect(SigC::slot(*this, &eWidget::accept));

  // The flash partitions: a caption and four columns of m lines.
  const PartitionTable parts = readPartitionTable(mtdPath);
  const long long m = parts.lines;
  addLabel(this, "MTD blocks:", ePoint(5, 5), eSize(100, f));
  addLabel(this, parts.number, ePoint(5, toolkitUnits(f + 5LL)), eSize(70, toolkitUnits(f * m)));
  addLabel(this, parts.size, ePoint(70, toolkitUnits(f + 5LL)), eSize(100, toolkitUnits(f * m)));
  addLabel(this, parts.erasesize, ePoint(190, toolkitUnits(f + 5LL)),
           eSize(100, toolkitUnits(f * m)));
  addLabel(this, parts.name, ePoint(300, toolkitUnits(f + 5LL)), eSize(350, toolkitUnits(f * m)));

  // The mounted file systems below them: a caption and two columns, d lines high each.
  const MountTable mounts = runMountTable(dfCommand);
  const long long d = mounts.lines;
  addLabel(this, "Mounts:\n\n", ePoint(5, toolkitUnits(f * m + 20)),
           eSize(240, toolkitUnits(f * d)));
  addLabel(this, mounts.filesystem, ePoint(5, toolkitUnits(f * m + f + 25)),
           eSize(270, toolkitUnits(f * d)));
  addLabel(this, mounts.details, ePoint(280, toolkitUnits(f * m + f + 25)),
           eSize(500, toolkitUnits(f * d)));
}

eSysInfDialog::~eSysInfDialog() = default;

void eSysInfDialog::exit() { accept(); }
