// The flash partition table's reading step on arbitrary /proc/mtd files.
#include "fuzz_input.h"
#include "sysinf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const PartitionTable t = readPartitionTable(f);
  std::fclose(f);
  // Every column holds M lines: the header and one for every chunk of fgets after the first.
  const long chunks = static_cast<long>(fuzzing::fgetsChunks(data, size, 1023).size());
  if (t.lines != std::max(1L, chunks) || fuzzing::lineCount(t.number) != t.lines ||
      fuzzing::lineCount(t.size) != t.lines || fuzzing::lineCount(t.erasesize) != t.lines)
    __builtin_trap();
  return 0;
}
