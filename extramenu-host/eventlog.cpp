/*
 * Each event becomes one JSON object on its own line, written straight to the descriptor, until a
 * failed write turns the log off for later events.
 */
#include "eventlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime.h"

namespace host {

void EventLog::wait(const eWidget& window, int depth) {
  if (!enabled()) return;
  write({{"event", "wait"}, {"depth", depth}, {"window", toolkit::describe(window)}});
}

void EventLog::key(int key) {
  if (!enabled()) return;
  write({{"event", "key"}, {"key", std::string(toolkit::keyName(key))}});
}

void EventLog::debug(std::string_view text) {
  if (!enabled()) return;
  write({{"event", "debug"}, {"text", std::string(text)}});
}

void EventLog::result(int value) {
  if (!enabled()) return;
  write({{"event", "return"}, {"result", value}});
}

void EventLog::write(const nlohmann::json& event) {
  // Texts from files and commands need not be UTF-8: each invalid sequence becomes U+FFFD.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump escapes newlines inside texts, so this is the only one in the line.
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    // A write may take only part: if 60 of 100 bytes go out, the next pass sends the other 40.
    const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      std::fprintf(stderr, "extramenu-host: the dump cannot be written (%s); no more events\n",
                   n < 0 ? std::strerror(errno) : "nothing written");
      // Makes enabled() false; the descriptor itself stays open.
      m_fd = -1;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace host
