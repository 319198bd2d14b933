// Starting bubblewrap (Debian package bubblewrap): its options go through an unlinked file
// (--args, so that the sandbox's first process shows a short command line), the command and
// the descriptors it inherits after them; its report of the sandbox's first process is read
// from --info-fd.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fd.h"

namespace host {

struct BubblewrapStart {
  // bubblewrap's options (files, namespaces, environment), without --info-fd.
  std::vector<std::string> options;
  // The program in the sandbox and its arguments.
  std::vector<std::string> command;
  // Descriptors passed at their numbers (to bubblewrap and, unless it binds them, on).
  std::vector<int> inherited;
  // bubblewrap's standard error (its own messages); standard input and output are /dev/null.
  int stderrFd = -1;
  // The signal mask bubblewrap starts with.
  sigset_t mask;
  // The user and group bubblewrap runs as, with no other groups (-1: the caller's own), for a
  // host that is the machine's root: the sandbox is then that user's, never root's.
  uid_t runAsUid = static_cast<uid_t>(-1);
  gid_t runAsGid = static_cast<gid_t>(-1);
  // The address space, in bytes, that bubblewrap and everything in the sandbox may each take
  // at most (0: unchanged).
  rlim_t maxAddressSpace = 0;
};

class Bubblewrap {
 public:
  // Starts bubblewrap in a process group of its own, first in line for the out-of-memory
  // killer; throws StartError when it cannot.
  explicit Bubblewrap(const BubblewrapStart& start);

  pid_t pid() const { return m_pid; }

  // The sandbox's first process (its init), as bubblewrap reports it, in this process's
  // namespace; -1 when bubblewrap ended without a report or gave none within waitMs.
  pid_t readInitPid(int waitMs);

 private:
  pid_t m_pid = -1;
  UniqueFd m_info;
};

// The first child of the process init (the program bubblewrap started in the sandbox), or -1.
pid_t firstChild(pid_t init);

// A descriptor that refers to the process pid for signals (pidfd_open), or -1.
UniqueFd openPidFd(pid_t pid);
// Sends sig to the process of the descriptor; false when it is gone.
bool signalPidFd(int pidFd, int sig);

// bubblewrap's message for a sandbox that could not be set up, with what a user can do about
// it where the cause is known: a machine that does not let this user make namespaces.
std::string explainSetupFailure(const std::string& message);

}  // namespace host
