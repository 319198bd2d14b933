// The mount table's reading step on arbitrary output of df.
#include "fuzz_input.h"
#include "sysinf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const MountTable t = readMountTable(f);
  std::fclose(f);
  // Both columns hold one line more than the rows (the header), D one more again; a row for
  // every chunk of fgets after the first.
  const long chunks = static_cast<long>(fuzzing::fgetsChunks(data, size, 1023).size());
  if (fuzzing::lineCount(t.filesystem) != fuzzing::lineCount(t.details) ||
      fuzzing::lineCount(t.details) + 1 != t.lines || t.lines != 2 + std::max(0L, chunks - 1))
    __builtin_trap();
  return 0;
}
