// The dump: one JSON object per line for each wait, key, debug line and the result.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "describe.h"

class eWidget;

namespace host {

class EventLog {
 public:
  // Where the dump's bytes go; false when they cannot go there (no more are sent).
  using Sink = std::function<bool(std::string_view bytes)>;
  // The buffer's size, and so the most a frame of the dump holds: a long list's window goes
  // out in frames of this size, two of which (but for their headers' few bytes) fit the pipe
  // that the host gives the run, so that the run writes one while the host writes out the
  // other.
  static constexpr std::size_t frameCapacity = 512 * 1024;

  // An empty sink writes nothing.
  explicit EventLog(Sink sink = nullptr);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool enabled() const { return static_cast<bool>(m_sink); }

  // A modal loop on window waits for a key; depth 1 is the outermost loop. The window is
  // written as it is walked, a list's entries one by one, through a buffer of a fixed size.
  void wait(const eWidget& window, int depth);
  // The key (an eRCKey) handed to the waiting loop.
  void key(int key);
  // One eDebug line.
  void debug(std::string_view text);
  // What plugin_exec returned.
  void result(int value);

 private:
  // Starts an event's line; ends a line that an exception left unfinished first.
  toolkit::JsonWriter& begin();
  // Ends the event's line and sends it at once, so that a run that dies still leaves every
  // event before it.
  void end();
  // Hands bytes to the sink; once it fails no more.
  void send(std::string_view bytes);

  Sink m_sink;
  // Made with the first event: a run without a dump has no buffer.
  std::unique_ptr<toolkit::JsonWriter> m_json;
  // Part of the current line has gone out.
  bool m_sentPart = false;
  // An event's line has begun and not ended.
  bool m_open = false;
};

}  // namespace host
