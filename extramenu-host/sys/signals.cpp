/*
 * Takes signals synchronously, and stops or ends the process by a signal's default action.
 * SignalWait blocks its signals, so they stay pending until next() reads them. The last two
 * functions therefore unblock their signal before raising it.
 */
#include "signals.h"

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report.h"
#include "status.h"

namespace host {

SignalWait::SignalWait(const int* sigs, std::size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < count; ++i) sigaddset(&set, sigs[i]);
  // Blocking comes first: an unblocked signal would take its normal action instead of waiting for
  // the descriptor.
  sigprocmask(SIG_BLOCK, &set, &m_original);
  m_fd.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!m_fd) {
    // The destructor does not run when a constructor throws, so the mask is put back here.
    sigprocmask(SIG_SETMASK, &m_original, nullptr);
    throw StartError(std::string("cannot wait for signals: ") + std::strerror(errno));
  }
}

SignalWait::~SignalWait() { sigprocmask(SIG_SETMASK, &m_original, nullptr); }

int SignalWait::next() {
  signalfd_siginfo info;
  // The descriptor is non-blocking, so an empty queue fails the read and gives 0. Pending standard
  // signals of one number merge: one SIGCHLD may stand for several ended children.
  const ssize_t n = ::read(m_fd.get(), &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

std::string signalText(int sig) {
  const char* name = strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
}

void stopLikeSigtstp() {
  struct sigaction stop;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction previous;
  sigaction(SIGTSTP, &stop, &previous);
  sigset_t set, mask;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  // The default action is already set, since a pending SIGTSTP is delivered as soon as it is
  // unblocked.
  pthread_sigmask(SIG_UNBLOCK, &set, &mask);
  // Delivered before raise returns: the process stops here until SIGCONT.
  std::raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &previous, nullptr);
}

void endLikeSignal(int sig) {
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  // Reached when the default action does not end the process, as with SIGWINCH.
  std::_Exit(statusSignalBase + sig);
}

}  // namespace host
