// The run inside, started: unless --real-kills is given, in a bubblewrap sandbox with its own
// process ids, network, IPC, host name, cgroups and user, no capabilities and no controlling
// terminal, the machine's system folders read-only and the device's fixed paths from a device
// image (or read-only from the machine); with --real-kills as a plain child. Either way it
// gets the two ends of its pipes and nothing else of the user's.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "bwrapspawn.h"
#include "fd.h"
#include "imagebinding.h"
#include "options.h"

namespace host {

// relative (a path from this program's folder, as the build gives it) made whole: the build
// folder and an install keep the run inside's program and the pictures' module at the same
// place beside bin/. Throws StartError when this program's own file cannot be found.
std::string besideThisProgram(const char* relative);

// The descriptors the run inside gets, and the signal mask it starts with.
struct InsideChannels {
  int events = -1;  // it writes its frames here
  int keys = -1;    // and reads its keys here
  int err = -1;     // its standard error (bubblewrap's own messages too)
  sigset_t mask;
};

class InsideRun {
 public:
  // Checks what the run needs (the plug-in, the device image) and starts it; throws
  // StartError when it cannot.
  InsideRun(const Options& options, const InsideChannels& channels);
  ~InsideRun();
  InsideRun(const InsideRun&) = delete;
  InsideRun& operator=(const InsideRun&) = delete;

  // The process to wait for: its end is the run's.
  pid_t pid() const { return m_pid; }
  // Ends the run at once, with everything it started.
  void kill();

  // How the process ended, from waitpid's status: the status it exited with, or the signal
  // that ended it (signal not 0) and what it ended ("the sandbox", "the run").
  struct End {
    int status;
    int signal;
    const char* what;
  };
  End end(int wstatus) const;

  // The plug-in deleted the scan log in the sandbox: deletes the image's, if it is still the
  // file that was shown. Returns the line to say when it is not deleted, or "".
  std::string deleteScanLog() const;

 private:
  std::unique_ptr<SandboxFiles> m_files;
  std::unique_ptr<Bubblewrap> m_bwrap;
  UniqueFd m_initFd;
  pid_t m_pid = -1;
};

}  // namespace host
