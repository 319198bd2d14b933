// The process listing's reading step on arbitrary output of ps.
#include "fuzz_input.h"
#include "ps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const PsListing listing = readPsListing(f);
  std::fclose(f);
  // The header and the rows are fgets's chunks, in order.
  const std::vector<std::string> chunks = fuzzing::fgetsChunks(data, size, 1022);
  if (listing.header != (chunks.empty() ? std::string() : chunks[0]) ||
      listing.rows.size() + (chunks.empty() ? 0 : 1) != chunks.size())
    __builtin_trap();
  for (std::size_t i = 0; i < listing.rows.size(); ++i)
    if (listing.rows[i].text != chunks[i + 1]) __builtin_trap();
  for (const PsRow& row : listing.rows) {
    if (row.text.size() > 1022) __builtin_trap();
    // A pid that may be signalled is always the plain decimal text of a positive int.
    if (isKillablePid(row.pid) && (row.pid.empty() || row.pid[0] == '-' || row.pid[0] == '0'))
      __builtin_trap();
  }
  return 0;
}
