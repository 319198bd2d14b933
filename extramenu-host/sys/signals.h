// Signals for the host outside: the ones it waits for, read from a descriptor, and the way
// to end as a signal would have ended it.
#pragma once

#include <signal.h>

#include <string>

#include "fd.h"

namespace host {

// The host's signal sets, all of them here.
//
// The signals the host outside waits for (SignalWait). Each of them ends the run at once (but
// SIGWINCH, the terminal's new size, SIGCHLD, the run's end, and SIGTSTP, which stops the host
// with the terminal given back).
constexpr int waitedSignals[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGWINCH, SIGCHLD, SIGTSTP};
// A run ended by one of these ends the host by it too (as a shell expects of Ctrl-C); the
// others end it with the status 128+N and one line.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every signal that ends the process by default, the crashes included: the terminal is
// restored before any of them ends it.
constexpr int fatalSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGTRAP,
                                SIGSYS,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// The signals whose handling the sandbox's bubblewrap starts with the default of.
constexpr int childDefaultSignals[] = {SIGINT,   SIGTERM, SIGHUP, SIGQUIT,
                                       SIGWINCH, SIGPIPE, SIGCHLD};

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
