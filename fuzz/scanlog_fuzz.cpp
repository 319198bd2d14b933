// The scan log's reading step on arbitrary logs.
#include "fuzz_input.h"
#include "scanlog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = fuzzing::openInput(data, size);
  if (!f) return 0;
  const ScanLogSnapshot snapshot = readScanLog(f, "/var/scaning.log");
  std::fclose(f);
  if (snapshot.status.empty()) __builtin_trap();
  return 0;
}
