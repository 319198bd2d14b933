// The mount table's reading step on arbitrary output of df, against the same table made with
// sscanf and snprintf from the chunks that fgets reads.
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "sysinf.h"

namespace {

// The two columns made from chunks with the C library, as the table's text is defined.
void referenceColumns(const std::vector<std::string>& chunks, std::string& filesystem,
                      std::string& details) {
  char line[1200];
  std::snprintf(line, sizeof line, "%-35s\n", "Filesystem");
  filesystem = line;
  std::snprintf(line, sizeof line, "%-6s  %-6s  %-6s  %-4s %-50s\n", "Size", "Used", "Avail.",
                "Use%", "Mounted");
  details = line;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    // A chunk holds at most 1023 characters, so that every word fits.
    char w[6][1024] = {};
    std::sscanf(chunks[i].c_str(), "%1023s %1023s %1023s %1023s %1023s %1023s", w[0], w[1], w[2],
                w[3], w[4], w[5]);
    std::snprintf(line, sizeof line, "%-35s\n", w[0]);
    filesystem += line;
    std::string row;
    for (int k = 1; k <= 5; ++k) {
      std::snprintf(line, sizeof line, k < 4 ? "%-6s  " : k == 4 ? "%-4s " : "%-50s\n", w[k]);
      row += line;
    }
    details += row;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const MountTable t = readMountTable(f);
  std::fclose(f);
  // Both columns hold one line more than the rows (the header), D one more again; a row for
  // every chunk of fgets after the first, its words as sscanf's "%s" finds them.
  const std::vector<std::string> chunks = fuzzing::fgetsChunks(data, size, 1023);
  std::string filesystem, details;
  referenceColumns(chunks, filesystem, details);
  if (t.lines != 2 + std::max(0L, static_cast<long>(chunks.size()) - 1) ||
      t.filesystem != filesystem || t.details != details)
    __builtin_trap();
  return 0;
}
