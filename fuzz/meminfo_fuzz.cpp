// The memory counters' reading step on arbitrary files.
#include "fuzz_input.h"
#include "meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const MemInfoColumns columns = readMemInfo(f);
  std::fclose(f);
  // Both columns hold one line for every chunk of fgets past the first eight.
  const long chunks = static_cast<long>(fuzzing::fgetsChunks(data, size, 29).size());
  if (fuzzing::lineCount(columns.names) != std::max(0L, chunks - 8) ||
      fuzzing::lineCount(columns.values) != std::max(0L, chunks - 8))
    __builtin_trap();
  return 0;
}
