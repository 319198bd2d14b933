#include "childoutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "report.h"

namespace host {

namespace {

// stop() reads what the pipe holds then, without waiting for more (a service left running
// may keep it open for ever), for drainLimit at the most (one that writes without end).
constexpr auto drainLimit = std::chrono::milliseconds(200);
constexpr char devNull[] = "/dev/null";

// Makes fd a copy of source (or of /dev/null when source is -1).
void redirect(int fd, int source) {
  int from = source;
  if (from < 0) from = ::open(devNull, O_WRONLY | O_CLOEXEC);
  if (from >= 0 && from != fd) ::dup2(from, fd);
  if (source < 0 && from >= 0) ::close(from);
}

}  // namespace

ChildOutput::ChildOutput(Sink sink) : m_sink(std::move(sink)) {
  int pipeFds[2];
  int wakeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw StartError(std::string("cannot capture the commands' output: ") + std::strerror(errno));
  if (::pipe2(wakeFds, O_CLOEXEC) != 0) {
    const int why = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw StartError(std::string("cannot capture the commands' output: ") + std::strerror(why));
  }
  m_read.reset(pipeFds[0]);
  m_wakeRead.reset(wakeFds[0]);
  m_wake.reset(wakeFds[1]);
  // dup2 leaves the copies inheritable: every command started from now on writes here.
  ::dup2(pipeFds[1], STDOUT_FILENO);
  ::dup2(pipeFds[1], STDERR_FILENO);
  ::close(pipeFds[1]);
  std::promise<pid_t> started;
  std::future<pid_t> id = started.get_future();
  m_thread = std::thread([this, &started] {
    started.set_value(::gettid());
    read();
  });
  m_threadId = id.get();
}

ChildOutput::~ChildOutput() { stop(); }

void ChildOutput::setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  m_sink = std::move(sink);
}

void ChildOutput::stop(int finalStderr) {
  if (m_stopped) return;
  m_stopped = true;
  std::fflush(stdout);
  redirect(STDOUT_FILENO, -1);
  redirect(STDERR_FILENO, finalStderr);
  const char wake = 1;
  writeAll(m_wake.get(), std::string_view(&wake, 1));
  if (m_thread.joinable()) m_thread.join();
}

void ChildOutput::deliver(std::string_view line) {
  const std::string shown = harmless(line);
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  if (m_sink) m_sink(shown);
}

void ChildOutput::read() {
  using Clock = std::chrono::steady_clock;
  char buffer[65536];
  bool stopping = false;
  Clock::time_point limit{};
  for (;;) {
    pollfd fds[2] = {{m_read.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
    if (stopping && Clock::now() >= limit) break;
    const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // nothing more while stopping, or poll failed
    if (!stopping && fds[1].revents != 0) {
      stopping = true;
      limit = Clock::now() + drainLimit;
      continue;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(m_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer is gone
    m_lines.split(std::string_view(buffer, static_cast<std::size_t>(n)),
                  [this](std::string_view line) { deliver(line); });
  }
  m_lines.finish([this](std::string_view line) { deliver(line); });
}

}  // namespace host
