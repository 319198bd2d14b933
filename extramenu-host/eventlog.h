// The dump: one JSON object per line for each wait, key, debug line and the result.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

class eWidget;

namespace host {

class EventLog {
 public:
  // Writes to the open descriptor fd (not closed here); -1 writes nothing.
  explicit EventLog(int fd = -1) : m_fd(fd) {}

  bool enabled() const { return m_fd >= 0; }

  // A modal loop on window waits for a key; depth 1 is the outermost loop.
  void wait(const eWidget& window, int depth);
  // The key (an eRCKey) handed to the waiting loop.
  void key(int key);
  // One eDebug line.
  void debug(std::string_view text);
  // What plugin_exec returned.
  void result(int value);

 private:
  // One line, written at once so that a run that dies still leaves every event before it.
  void write(const nlohmann::json& event);

  int m_fd;
};

}  // namespace host
