// The one stream from the run inside to the host outside: frames of a header line
// "KIND LENGTH\n" and LENGTH bytes. The run inside sends its start, the scene at each wait,
// the dump's bytes, debug lines, the children's output lines and its own warnings; the host
// outside reads them as what another process wrote (bounded, checked). The keys go the other
// way, one line each, on a pipe of their own.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host::frames {

enum class Kind {
  started,         // the run inside is up (nothing failed before it)
  scene,           // a wait: {"depth":D,"type":T,"window":ID,"again":B,"scene":{...}}
  dump,            // bytes of the dump, as they go to the file
  debug,           // "ID TEXT": an eDebug line and the window on top when it came
  output,          // a line that the plug-in or a command it ran printed
  warn,            // a line of the run inside's own
  ended,           // the run inside ends by returning (a plug-in that calls exit() sends none)
  scanLogDeleted,  // the plug-in deleted /var/scaning.log (the link to the image's log)
};

// The largest frame the host outside takes (a scene of a full screen of text is far less).
constexpr std::size_t maxPayload = 16u << 20;

// The keys the host outside sends: "key NAME" (toolkit::keyName), "first" and "last" (the
// focused list's first or last entry, without ending the wait).
constexpr std::string_view keyCommand = "key ";
constexpr std::string_view firstCommand = "first";
constexpr std::string_view lastCommand = "last";
// The longest key line.
constexpr std::size_t maxKeyLine = 64;

// The header of a frame of kind with length bytes.
std::string header(Kind kind, std::size_t length);

// The run inside's end: sends whole frames, from any thread.
class Writer {
 public:
  explicit Writer(int fd) : m_fd(fd) {}
  // False once the host outside is gone (nothing more is sent).
  bool send(Kind kind, std::string_view payload);
  int fd() const { return m_fd; }

 private:
  std::mutex m_mutex;
  int m_fd;
  bool m_broken = false;
};

// A frame's payload is a view into the reader's buffer: it stays valid until the reader's next
// feed() or readFrom(). A dump's frame comes in pieces, as its bytes come: each piece is a
// frame of kind dump, in order.
struct Frame {
  Kind kind;
  std::string_view payload;
};

// The host outside's end: takes bytes as they come and hands out whole frames. The buffer
// holds at most one frame and one read beyond it.
class Reader {
 public:
  // The most one readFrom() takes (the size the host outside gives the pipe).
  static constexpr std::size_t readSize = 1u << 20;

  void feed(std::string_view bytes);
  // One read(2) of what fd holds, straight into the buffer; read's result. While a dump comes,
  // only as much as its last frame's header: the payload is left on the stream for the
  // caller to splice (dumpLeft()).
  ssize_t readFrom(int fd);
  // The next whole frame (or piece of a dump), or nothing yet; throws std::runtime_error for
  // a stream that is no stream of frames.
  std::optional<Frame> next();
  // Once next() has nothing: how many bytes of a dump's frame are still to come, which the
  // caller may take from the stream itself (as splice(2) does) and then count with skipped().
  std::size_t dumpLeft() const { return m_start == m_end ? m_dumpLeft : 0; }
  void skipped(std::size_t n) { m_dumpLeft -= std::min(n, dumpLeft()); }

 private:
  // Drops what next() handed out and makes room for n more bytes at the end.
  char* room(std::size_t n);

  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_start = 0;
  std::size_t m_end = 0;
  // The bytes of the current dump's frame not yet handed out.
  std::size_t m_dumpLeft = 0;
  // The length of the last frame's header when it was a dump's, else 0.
  std::size_t m_dumpHeader = 0;
};

}  // namespace host::frames
