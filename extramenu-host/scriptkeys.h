// Headless runs: the keys come from a script.
#pragma once

#include <cstddef>
#include <vector>

#include "eventlog.h"
#include "runtime.h"

namespace host {

// Feeds the script's keys one per wait; once they run out every wait gets exit, and when
// maxExitWaits of those have not ended the plug-in the run stops with statusKeysExhausted, so
// that nothing can hang a script.
class ScriptKeys : public toolkit::KeySource {
 public:
  ScriptKeys(std::vector<int> keys, EventLog& log, int maxExitWaits = 100)
      : m_keys(std::move(keys)), m_log(log), m_maxExitWaits(maxExitWaits) {}

  int nextKey(eWidget& window, int depth) override;

 private:
  std::vector<int> m_keys;
  std::size_t m_next = 0;
  EventLog& m_log;
  int m_maxExitWaits;
  int m_exitWaits = 0;
};

}  // namespace host
