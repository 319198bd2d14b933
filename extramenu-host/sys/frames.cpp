/*
 * Encodes and decodes the framed stream. Writer puts a header and its payload on the descriptor
 * under a lock; Reader gathers bytes through feed() or readFrom(), and next() cuts frames from the
 * span between m_start and m_end. Filling and draining alternate: next() is called until it
 * returns nothing, because the next fill may move the buffer and so ends the payload views. Dump
 * frames do not wait to be whole but come out in pieces.
 */
#include "frames.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fd.h"

namespace host::frames {

namespace {

// In the order of Kind's enumerators: header() indexes with the value and next() casts the index
// back, so the two change together.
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
  // The header and the payload in one call: one trip into the kernel for most frames.
  const std::string head = header(kind, payload.size());
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(payload.data()), payload.size()}};
  if (!writeAllParts(m_fd, parts, 2)) {
    // The failed write may have left part of a frame on the stream, and anything sent after it
    // would be taken for the remainder.
    m_broken = true;
    return false;
  }
  return true;
}

char* Reader::room(std::size_t n) {
  if (m_start > 0) {
    // What next() handed out goes; the unfinished frame moves to the front (at most one frame
    // and one read: each byte is moved a bounded number of times).
    std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
  }
  if (m_capacity - m_end < n) {
    const std::size_t capacity = std::max(m_capacity * 2, m_end + n);
    auto buffer = std::make_unique<char[]>(capacity);
    if (m_end > 0) std::memcpy(buffer.get(), m_buffer.get(), m_end);
    m_buffer = std::move(buffer);
    m_capacity = capacity;
  }
  return m_buffer.get() + m_end;
}

void Reader::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  m_end += bytes.size();
}

ssize_t Reader::readFrom(int fd) {
  // After "dump 1048576\n" this is 13, so a following dump header of the same length is read
  // without any of its payload.
  const std::size_t most = m_dumpHeader > 0 ? m_dumpHeader : readSize;
  const ssize_t n = ::read(fd, room(most), most);
  if (n > 0) m_end += static_cast<std::size_t>(n);
  return n;
}

std::optional<Frame> Reader::next() {
  const std::string_view rest(m_buffer.get() + m_start, m_end - m_start);
  if (m_dumpLeft > 0) {
    if (rest.empty()) return std::nullopt;
    const std::size_t n = std::min(rest.size(), m_dumpLeft);
    m_start += n;
    m_dumpLeft -= n;
    return Frame{Kind::dump, rest.substr(0, n)};
  }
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
    // The limit is tested before each multiplication, so length never exceeds 10 * maxPayload + 9
    // and cannot overflow.
    if (c < '0' || c > '9' || length > maxPayload) throw std::runtime_error("a bad frame length");
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (kind < 0 || digits.empty() || length > maxPayload)
    throw std::runtime_error("a frame of an unknown kind or too long");
  if (static_cast<Kind>(kind) == Kind::dump) {
    // What of the dump has come goes out now, the rest as it comes.
    m_dumpHeader = end + 1;
    const std::size_t n = std::min(rest.size() - end - 1, length);
    m_start += end + 1 + n;
    m_dumpLeft = length - n;
    return Frame{Kind::dump, rest.substr(end + 1, n)};
  }
  // Reset even when the payload is still incomplete, so that the rest of it is fetched with
  // full-size reads.
  m_dumpHeader = 0;
  // For "scene 5\nhello" end is 7, so 13 bytes are needed; with fewer, m_start stays put and the
  // next call parses the header again.
  if (rest.size() < end + 1 + length) return std::nullopt;
  m_start += end + 1 + length;
  return Frame{static_cast<Kind>(kind), rest.substr(end + 1, length)};
}

}  // namespace host::frames
