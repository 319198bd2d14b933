#include "meminfo.h"

#include "extramenu.h"

#include <climits>
#include <string>

namespace {

// The kernel's memory counters.
constexpr const char* memInfoPath = "/proc/meminfo";
// The size of one read: a chunk holds at most 29 characters.
constexpr int chunkSize = 30;
// The chunks at the start of the file that are never shown, counted whatever they hold.
constexpr int hiddenChunks = 8;

// The screen's geometry, in toolkit units.
constexpr ePoint clientPosition(225, 113);
constexpr eSize clientSize(270, 350);
constexpr ePoint namesPosition(5, 5);
constexpr int namesWidth = 150;
constexpr ePoint valuesPosition(160, 5);
constexpr int valuesWidth = 100;

// White space as the C locale knows it; bytes beyond ASCII are parts of a word.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The fields of the scan, which keep their content from one chunk to the next.
struct ScanFields {
  std::string name;
  long long value = 0;  // kB
};

// Scans one chunk the way "%s %d kB" does: a word into name, then a decimal number into value;
// a field the chunk does not reach keeps its content, and what follows the number changes
// nothing. The number is taken whole into 64 bits, since real kernels print counters beyond
// 32 bits (VmallocTotal on 64-bit machines); a number beyond 64 bits saturates.
void scanChunk(const char* p, ScanFields& fields) {
  while (isBlank(*p)) ++p;
  if (*p == '\0') return;
  const char* word = p;
  while (*p != '\0' && !isBlank(*p)) ++p;
  fields.name.assign(word, p);

  while (isBlank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!isDigit(*p)) return;
  long long value = 0;
  for (; isDigit(*p); ++p) {
    const int digit = *p - '0';
    if (negative) {
      value = value < (LLONG_MIN + digit) / 10 ? LLONG_MIN : value * 10 - digit;
    } else {
      value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
  }
  fields.value = value;
}

}  // namespace

MemInfoColumns readMemInfo(std::FILE* file) {
  MemInfoColumns columns;
  if (file == nullptr) return columns;
  ScanFields fields;
  int chunksRead = 0;  // stops counting once past the hidden chunks
  char chunk[chunkSize];
  while (!std::ferror(file) && std::fgets(chunk, chunkSize, file) != nullptr) {
    scanChunk(chunk, fields);
    if (chunksRead >= hiddenChunks) {
      eString row;
      row.sprintf("%-11s\n", fields.name.c_str());
      columns.names += row;
      row.sprintf("%lld KB\n", fields.value);
      columns.values += row;
    } else {
      ++chunksRead;
    }
  }
  return columns;
}

MemInfoColumns readMemInfo(const char* path) {
  std::FILE* file = openRegularFile(path);
  if (file == nullptr) return {};
  MemInfoColumns columns = readMemInfo(file);
  std::fclose(file);
  return columns;
}

eMemInfoDialog::eMemInfoDialog() : eWindow(1) {
  setText("Memory info");
  cmove(clientPosition);
  cresize(clientSize);
  const int clientHeight = getClientRect().height();

  const MemInfoColumns columns = readMemInfo(memInfoPath);

  auto* names = new eLabel(this, 0, 0, "eLabel");
  names->setText(columns.names);
  names->move(namesPosition);
  names->resize(eSize(namesWidth, clientHeight));

  auto* values = new eLabel(this, 0, 0, "eLabel");
  values->setText(columns.values);
  values->move(valuesPosition);
  values->resize(eSize(valuesWidth, clientHeight));
}

eMemInfoDialog::~eMemInfoDialog() = default;
