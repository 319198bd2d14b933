// A test plug-in that takes memory until there is none: 16 MiB at a time, each written to, so
// that the pages are really taken. It returns only if it never runs out (1 TiB).
#include <cstring>
#include <memory>
#include <vector>

#include "toolkit.h"

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  constexpr std::size_t chunk = std::size_t{16} << 20;
  std::vector<std::unique_ptr<char[]>> taken;
  for (int i = 0; i < 65536; ++i) {
    taken.emplace_back(new char[chunk]);
    std::memset(taken.back().get(), i & 0xFF, chunk);
  }
  return static_cast<int>(taken.size());
}
