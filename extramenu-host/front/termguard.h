// The user's terminal, held by the host outside the sandbox while the run inside draws on it:
// its modes and the way back to the normal screen are saved before that run starts and put
// back whatever ends it (SIGKILL included).
#pragma once

#include <termios.h>

#include <string>

#include "fd.h"

namespace host {

// The terminal on standard input, opened anew for reading and writing without making it a
// controlling terminal; throws UsageError when standard input is none.
UniqueFd openUserTerminal();

class TerminalGuard {
 public:
  // Saves the modes of the terminal fd and the terminal type's ($TERM) strings that leave the
  // alternate screen, show the cursor, leave keypad mode and reset the colours.
  // While it lives, a crash of the host outside (SIGABRT, SIGSEGV, ...) puts them back too
  // before the signal ends the host.
  explicit TerminalGuard(int fd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Puts the saved modes back; when the run took the screen and left it in another state
  // (its modes differ from the saved ones), the strings go out first.
  void restore(bool screenTaken);

 private:
  bool modesChanged() const;
  static void onCrash(int sig);

  int m_fd;
  bool m_haveModes = false;
  termios m_modes{};
  std::string m_reset;
};

}  // namespace host
