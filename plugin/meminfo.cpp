#include "meminfo.h"

#include <charconv>
#include <string_view>

#include "common.h"
#include "textscan.h"

namespace {

// The kernel's memory counters.
constexpr const char* memInfoPath = "/proc/meminfo";
// One read takes at most this many characters of a line.
constexpr std::size_t chunkLength = 29;
// The chunks at the start of the file that are never shown, counted whatever they hold.
constexpr int hiddenChunks = 8;

// The screen's geometry, in toolkit units.
constexpr ePoint clientPosition(225, 113);
constexpr eSize clientSize(270, 350);
constexpr ePoint namesPosition(5, 5);
constexpr int namesWidth = 150;
constexpr ePoint valuesPosition(160, 5);
constexpr int valuesWidth = 100;

// The width that the names column pads a name to, in characters.
constexpr std::size_t nameWidth = 11;

// The fields of the scan, which keep their content from one chunk to the next.
struct ScanFields {
  eString name;
  long long value = 0;  // kB
};

// Scans one chunk's text (up to a NUL byte) the way "%s %d kB" does: a word into name, then a
// decimal number into value; a field the chunk does not reach keeps its content, and what follows
// the number changes nothing. The number is taken whole into 64 bits, since real kernels print
// counters beyond 32 bits (VmallocTotal on 64-bit machines); a number beyond 64 bits
// saturates.
void scanChunk(std::string_view text, ScanFields& fields) {
  // The name, and the word where the number must begin: "%d" takes its digits from the start
  // of the next word, and stops where they end.
  std::string_view words[2];
  scanWords(text, words, 2);
  if (words[0].empty()) return;
  fields.name.assign(words[0].data(), words[0].size());
  scanDecimal(words[1], fields.value);
}

}  // namespace

MemInfoColumns readMemInfo(std::FILE* file) {
  ColumnText names, values;
  ChunkReader reader(file, chunkLength);
  ScanFields fields;
  int chunksRead = 0;  // stops counting once past the hidden chunks
  std::string_view chunk;
  while (reader.next(chunk)) {
    scanChunk(reader.textUptoNul(chunk), fields);
    if (chunksRead >= hiddenChunks) {
      // "%-11s\n" and "%lld KB\n", without a format string.
      names.addLine({{fields.name, nameWidth, 0}});
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, fields.value);
      const std::string_view number(digits, static_cast<std::size_t>(result.ptr - digits));
      values.addLine({{number, 0, 1}, {"KB", 0, 0}});
    } else {
      ++chunksRead;
    }
  }
  MemInfoColumns columns;
  columns.names = names.take();
  columns.values = values.take();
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
