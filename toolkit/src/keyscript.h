// Keys from a script, for headless runs and tests: the script's keys in turn, then exit at
// every wait, and once exitWaitLimit of those have not ended the loops, no more.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "ewidget.h"

namespace toolkit {

// The exit keys handed out after a script before a run counts as stuck.
inline constexpr int exitWaitLimit = 100;

class KeyScript {
 public:
  void push(int key) { m_keys.push_back(key); }
  template <class Keys>
  void push(const Keys& keys) {
    m_keys.insert(m_keys.end(), keys.begin(), keys.end());
  }

  // The next key: the script's, then rcExit; nothing once limit exits have followed it.
  std::optional<int> next(int limit = exitWaitLimit) {
    if (!m_keys.empty()) {
      const int key = m_keys.front();
      m_keys.pop_front();
      return key;
    }
    if (m_exits >= limit) return std::nullopt;
    ++m_exits;
    return rcExit;
  }

  // Keys of the script not handed out yet.
  std::size_t pending() const { return m_keys.size(); }
  // The exit keys handed out after the script.
  int exits() const { return m_exits; }

 private:
  std::deque<int> m_keys;
  int m_exits = 0;
};

}  // namespace toolkit
