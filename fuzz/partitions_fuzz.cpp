// The flash partition table's reading step on arbitrary /proc/mtd files.
#include <algorithm>

#include "fuzz_input.h"
#include "sysinf.h"

namespace {
long lines(const eString& s) { return std::count(s.begin(), s.end(), '\n'); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const PartitionTable t = readPartitionTable(f);
  std::fclose(f);
  // Every column holds M lines.
  if (lines(t.number) != t.lines || lines(t.size) != t.lines || lines(t.erasesize) != t.lines)
    __builtin_trap();
  return 0;
}
