// The scan log's reading step on arbitrary logs, against the rows that fgets, strstr and "%d %s"
// make of them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "scanlog.h"

namespace {

// The rows of the log in data as the plain library calls make them: each read of fgets with a
// buffer of 1023 bytes up to its first NUL, numbered from 0; a read that holds "start at" as two
// rows of the 46 characters from positions 1 and 46.
std::vector<std::string> plainRows(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> rows;
  long n = 0;
  for (const std::string& chunk : fuzzing::fgetsChunks(data, size, 1022)) {
    const std::string line(chunk.c_str());
    char number[32];
    std::snprintf(number, sizeof number, "%ld ", n++);
    if (!std::strstr(line.c_str(), "start at")) {
      rows.push_back(number + line);
      continue;
    }
    for (const std::size_t from : {1u, 46u})
      rows.push_back(number + (from < line.size() ? line.substr(from, 46) : std::string()));
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const ScanLogSnapshot snapshot = readScanLog(f, "/var/scaning.log");
  std::fclose(f);
  if (snapshot.status != "size of /var/scaning.log : " + std::to_string(size) + " bytes")
    __builtin_trap();
  const std::vector<std::string> want = plainRows(data, size);
  if (snapshot.rows.size() != want.size()) __builtin_trap();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (snapshot.rows[i] != want[i]) __builtin_trap();
  return 0;
}
