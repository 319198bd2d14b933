// Lines from a descriptor that another process writes: read without waiting, a bounded
// amount at a time, each line (without its line end and a CR before it) at most maxLine bytes;
// a longer one comes in pieces.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLine) : m_maxLine(maxLine) {}

  // Hands each whole line in bytes to handle; keeps the start of an unfinished one.
  template <class Handle>
  void split(std::string_view bytes, Handle&& handle) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::size_t room = m_maxLine - m_pending.size();
      if (end == std::string_view::npos && bytes.size() < room) {
        m_pending.append(bytes);
        return;
      }
      const std::size_t take = std::min(end == std::string_view::npos ? bytes.size() : end, room);
      m_pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
      flush(handle);
    }
  }
  // Hands on an unfinished last line.
  template <class Handle>
  void finish(Handle&& handle) {
    if (!m_pending.empty()) flush(handle);
  }

  // Reads what the non-blocking descriptor fd holds now (a bounded amount, so that a writer
  // that never stops does not keep the caller from its other work) and splits it; false at
  // its end.
  template <class Handle>
  bool readAvailable(int fd, Handle&& handle) {
    char buffer[4096];
    for (int reads = 0; reads < maxReadsAtOnce; ++reads) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) {
        finish(handle);
        return false;
      }
      split(std::string_view(buffer, static_cast<std::size_t>(n)), handle);
    }
    return true;
  }

 private:
  static constexpr int maxReadsAtOnce = 64;

  template <class Handle>
  void flush(Handle& handle) {
    std::string_view line = m_pending;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    handle(line);
    m_pending.clear();
  }

  std::size_t m_maxLine;
  std::string m_pending;
};

}  // namespace host
