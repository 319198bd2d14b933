// The flash partition table's reading step on arbitrary /proc/mtd files.
#include "fuzz_input.h"
#include "sysinf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const PartitionTable t = readPartitionTable(f);
  std::fclose(f);
  // Every column holds M lines.
  if (fuzzing::lineCount(t.number) != t.lines || fuzzing::lineCount(t.size) != t.lines ||
      fuzzing::lineCount(t.erasesize) != t.lines)
    __builtin_trap();
  return 0;
}
