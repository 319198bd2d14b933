#include "termguard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "options.h"

#if EXTRAMENU_TERMINAL
#include <curses.h>
#include <term.h>
#endif

namespace host {

namespace {

// The controlling terminal, when standard input has no name to open it by.
constexpr char controllingTerminal[] = "/dev/tty";

#if EXTRAMENU_TERMINAL
// The terminfo string capability name without its padding ($<...>), or "".
std::string capability(const char* name) {
  const char* cap = tigetstr(name);
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return {};
  std::string out;
  for (const char* p = cap; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      if (const char* close = std::strchr(p, '>')) {
        p = close;
        continue;
      }
    }
    out += *p;
  }
  return out;
}
#endif

// The signals that end a process with a core: the host's own faults.
constexpr int crashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The guard that a crash gives the terminal back through.
std::atomic<const TerminalGuard*> g_guard{nullptr};
struct CrashState {
  int fd = -1;
  const termios* modes = nullptr;
  const char* reset = nullptr;
  std::size_t resetSize = 0;
};
CrashState g_crash;

}  // namespace

UniqueFd openUserTerminal() {
  if (!isatty(STDIN_FILENO))
    throw UsageError("standard input is not a terminal: give the keys with --keys");
  const char* name = ttyname(STDIN_FILENO);
  UniqueFd fd(name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (!fd) fd.reset(::open(controllingTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd || !isatty(fd.get())) {
    throw UsageError(std::string("cannot open the terminal for drawing (") +
                     (name ? name : controllingTerminal) + ": " + std::strerror(errno) + ")");
  }
  return fd;
}

TerminalGuard::TerminalGuard(int fd) : m_fd(fd) {
  m_haveModes = tcgetattr(fd, &m_modes) == 0;
#if EXTRAMENU_TERMINAL
  int error = 0;
  if (setupterm(nullptr, fd, &error) == OK) {
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) m_reset += capability(name);
    del_curterm(cur_term);
    cur_term = nullptr;
  }
#endif
  if (!m_haveModes) return;
  g_crash = CrashState{m_fd, &m_modes, m_reset.data(), m_reset.size()};
  g_guard.store(this);
  struct sigaction action {};
  action.sa_handler = &TerminalGuard::onCrash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int sig : crashSignals) sigaction(sig, &action, nullptr);
}

TerminalGuard::~TerminalGuard() {
  if (g_guard.load() != this) return;
  for (const int sig : crashSignals) std::signal(sig, SIG_DFL);
  g_guard.store(nullptr);
}

void TerminalGuard::onCrash(int sig) {
  // Only async-signal-safe calls: write and tcsetattr, then the signal again, now by default.
  if (g_guard.load() != nullptr) {
    for (std::size_t done = 0; done < g_crash.resetSize;) {
      const ssize_t n = ::write(g_crash.fd, g_crash.reset + done, g_crash.resetSize - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    tcsetattr(g_crash.fd, TCSANOW, g_crash.modes);
  }
  std::raise(sig);
}

bool TerminalGuard::modesChanged() const {
  termios now{};
  if (tcgetattr(m_fd, &now) != 0) return false;
  return now.c_iflag != m_modes.c_iflag || now.c_oflag != m_modes.c_oflag ||
         now.c_cflag != m_modes.c_cflag || now.c_lflag != m_modes.c_lflag ||
         std::memcmp(now.c_cc, m_modes.c_cc, sizeof now.c_cc) != 0;
}

void TerminalGuard::restore(bool screenTaken) {
  if (!m_haveModes) return;
  // A run that gave the terminal back left the saved modes; one that was killed did not.
  if (screenTaken && modesChanged()) writeAll(m_fd, m_reset);
  tcsetattr(m_fd, TCSANOW, &m_modes);
}

}  // namespace host
