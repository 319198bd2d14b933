// Signals for the host outside: the ones it waits for, read from a descriptor, and the way
// to end as a signal would have ended it.
#pragma once

#include <signal.h>

#include <string>

#include "fd.h"

namespace host {

// Blocks sigs and reads them from a descriptor; restores the mask when it goes. Throws
// StartError when it cannot.
class SignalWait {
 public:
  template <std::size_t N>
  explicit SignalWait(const int (&sigs)[N]) : SignalWait(sigs, N) {}
  ~SignalWait();
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  int fd() const { return m_fd.get(); }
  // The mask from before, for the processes this one starts.
  const sigset_t& original() const { return m_original; }
  // The next signal waiting, or 0.
  int next();

 private:
  SignalWait(const int* sigs, std::size_t count);
  sigset_t m_original;
  UniqueFd m_fd;
};

// "signal 2 (Interrupt)".
std::string signalText(int sig);

// Stops this process as SIGTSTP would (the shell's job control takes over) and returns once
// it is continued (fg). In a process group that no shell watches (an orphaned one), the
// kernel does not stop it, and it returns at once.
void stopLikeSigtstp();

// Ends this process as the signal sig would have.
[[noreturn]] void endLikeSignal(int sig);

}  // namespace host
