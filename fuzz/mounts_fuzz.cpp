// The mount table's reading step on arbitrary output of df.
#include <algorithm>

#include "fuzz_input.h"
#include "sysinf.h"

namespace {
long lines(const eString& s) { return std::count(s.begin(), s.end(), '\n'); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const MountTable t = readMountTable(f);
  std::fclose(f);
  // Both columns hold one line more than the rows (the header), D one more again.
  if (lines(t.filesystem) != lines(t.details) || lines(t.details) + 1 != t.lines)
    __builtin_trap();
  return 0;
}
