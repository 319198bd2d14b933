#include "scriptkeys.h"

#include <unistd.h>

#include <cstdio>

#include "status.h"

namespace host {

int ScriptKeys::nextKey(eWidget& window, int depth) {
  m_log.wait(window, depth);
  const auto key = m_keys.next(m_maxExitWaits);
  if (!key) {
    std::fprintf(stderr,
                 "extramenu-host: the keys ran out and the plug-in still waits after %d exit "
                 "keys; stopping\n",
                 m_maxExitWaits);
    // The stack holds the plug-in's windows in their loops: leave without unwinding them.
    std::fflush(nullptr);
    _exit(statusKeysExhausted);
  }
  m_log.key(*key);
  return *key;
}

}  // namespace host
