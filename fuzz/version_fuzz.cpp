// The version file's matcher on arbitrary files, for the key the plug-in asks for and a key
// that is empty.
#include "extramenu.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* key : {"creator", ""}) {
    std::FILE* f = fuzzing::openInput(data, size);
    if (!f) return 0;
    const eString value = versionValue(f, key);
    std::fclose(f);
    if (value.size() > 127) __builtin_trap();  // a value never outgrows one read
  }
  return 0;
}
