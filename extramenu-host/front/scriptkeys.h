// Headless runs: the keys come from a script.
#pragma once

#include <vector>

#include "eventlog.h"
#include "keyscript.h"
#include "runtime.h"

namespace host {

// Feeds the script's keys one per wait; once they run out every wait gets exit, and when
// maxExitWaits of those have not ended the plug-in the run stops with statusKeysExhausted, so
// that nothing can hang a script.
class ScriptKeys : public toolkit::KeySource {
 public:
  ScriptKeys(const std::vector<int>& keys, EventLog& log, int maxExitWaits = toolkit::exitWaitLimit)
      : m_log(log), m_maxExitWaits(maxExitWaits) {
    m_keys.push(keys);
  }

  int nextKey(eWidget& window, int depth) override;

 private:
  toolkit::KeyScript m_keys;
  EventLog& m_log;
  int m_maxExitWaits;
};

}  // namespace host
