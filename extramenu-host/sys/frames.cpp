#include "frames.h"

#include <stdexcept>

#include "fd.h"

namespace host::frames {

namespace {

constexpr std::string_view kindNames[] = {"started", "scene", "dump",  "debug",
                                          "output",  "warn",  "ended", "scan-log-deleted"};
// "output 16777216\n": the longest header.
constexpr std::size_t maxHeader = 32;

}  // namespace

std::string header(Kind kind, std::size_t length) {
  return std::string(kindNames[static_cast<int>(kind)]) + " " + std::to_string(length) + "\n";
}

bool Writer::send(Kind kind, std::string_view payload) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_broken || m_fd < 0) return false;
  m_broken = !writeAll(m_fd, header(kind, payload.size())) || !writeAll(m_fd, payload);
  return !m_broken;
}

std::optional<Frame> Reader::next() {
  const std::string_view rest = std::string_view(m_buffer).substr(m_start);
  const std::size_t end = rest.substr(0, maxHeader).find('\n');
  if (end == std::string_view::npos) {
    if (rest.size() >= maxHeader) throw std::runtime_error("a frame without a header");
    return std::nullopt;
  }
  const std::string_view head = rest.substr(0, end);
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos) throw std::runtime_error("a frame without a length");
  int kind = -1;
  for (int i = 0; i < static_cast<int>(std::size(kindNames)); ++i)
    if (head.substr(0, space) == kindNames[i]) kind = i;
  std::size_t length = 0;
  const std::string_view digits = head.substr(space + 1);
  for (const char c : digits) {
    if (c < '0' || c > '9' || length > maxPayload) throw std::runtime_error("a bad frame length");
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (kind < 0 || digits.empty() || length > maxPayload)
    throw std::runtime_error("a frame of an unknown kind or too long");
  if (rest.size() < end + 1 + length) return std::nullopt;
  Frame frame{static_cast<Kind>(kind), std::string(rest.substr(end + 1, length))};
  m_start += end + 1 + length;
  // The consumed start goes once it is most of the buffer: each byte is moved a bounded
  // number of times.
  if (m_start * 2 >= m_buffer.size()) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  return frame;
}

}  // namespace host::frames
