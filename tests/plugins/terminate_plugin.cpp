// A test plug-in whose exception escapes a thread of its own, which ends in std::terminate: the
// host's run inside says why in one line and ends with the plug-in's failure status.
#include <stdexcept>
#include <thread>

#include "toolkit.h"

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  std::thread worker([] { throw std::runtime_error("thrown where none may be"); });
  worker.join();
  return 0;
}
