// The dump: one JSON object per line for each wait, key, debug line and the result.
#pragma once

#include <memory>
#include <string_view>

#include "describe.h"
#include "printable.h"

class eWidget;

namespace host {

class EventLog {
 public:
  // Writes to the open descriptor fd (not closed here); -1 writes nothing.
  explicit EventLog(int fd = -1);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool enabled() const { return m_fd >= 0; }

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
  // Writes bytes to the descriptor; on a failure says so once and writes no more.
  void send(std::string_view bytes);
  void sendRaw(std::string_view bytes);

  int m_fd;
  // What reaches the dump: nothing a terminal acts on, should the dump go to one.
  JsonForTerminal m_forTerminal;
  // Made with the first event: a run without a dump has no buffer.
  std::unique_ptr<toolkit::JsonWriter> m_json;
  // Part of the current line has gone out.
  bool m_sentPart = false;
  // An event's line has begun and not ended.
  bool m_open = false;
};

}  // namespace host
