// The process listing's reading step on arbitrary output of ps.
#include "fuzz_input.h"
#include "ps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const PsListing listing = readPsListing(f);
  std::fclose(f);
  for (const PsRow& row : listing.rows) {
    if (row.text.size() > 1022) __builtin_trap();
    // A pid that may be signalled is always the plain decimal text of a positive int.
    if (isKillablePid(row.pid) && (row.pid.empty() || row.pid[0] == '-' || row.pid[0] == '0'))
      __builtin_trap();
  }
  return 0;
}
