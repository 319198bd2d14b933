// The memory counters' reading step on arbitrary files.
#include "fuzz_input.h"
#include "meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const MemInfoColumns columns = readMemInfo(f);
  std::fclose(f);
  // Both columns always hold the same number of lines.
  if (fuzzing::lineCount(columns.names) != fuzzing::lineCount(columns.values)) __builtin_trap();
  return 0;
}
