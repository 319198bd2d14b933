// What the plug-in and the commands it runs (the box's services too) print: the host's
// descriptors 1 and 2 become a pipe that a thread reads line by line, so that no byte of it
// reaches the terminal as it was written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fd.h"
#include "lines.h"
#include "text.h"

namespace host {

// Longest line handed on, in bytes; a longer one comes in pieces of this size.
constexpr std::size_t maxOutputLine = 4096;

class ChildOutput {
 public:
  // Called on the reading thread with each line, without its line end, made harmless.
  using Sink = std::function<void(std::string_view line)>;

  // Makes descriptors 1 and 2 the pipe's writing end (what is started from now on inherits
  // it) and starts the thread; throws StartError when the pipe cannot be made.
  explicit ChildOutput(Sink sink);
  // stop(), with descriptor 2 going to /dev/null.
  ~ChildOutput();
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // Replaces the sink; once it returns the old one is not called any more.
  void setSink(Sink sink);

  // The reading thread's id (which a process list must not show as a process of its own).
  pid_t threadId() const { return m_threadId; }

  // Gives descriptor 1 /dev/null and descriptor 2 a copy of finalStderr (-1: /dev/null),
  // hands on what the pipe still holds (waiting a moment at most: commands left running may
  // keep it open) and ends the thread. Lines written after that are lost.
  void stop(int finalStderr = -1);

 private:
  void read();
  void deliver(std::string_view line);

  UniqueFd m_read;
  LineSplitter m_lines{maxOutputLine};
  UniqueFd m_wake;  // written by stop() to end the thread's wait
  UniqueFd m_wakeRead;
  std::mutex m_sinkMutex;
  Sink m_sink;
  std::thread m_thread;
  pid_t m_threadId = -1;
  bool m_stopped = false;
};

}  // namespace host
