// The run inside the sandbox: the command line the host outside starts it with, and the
// reports it sends back on its status descriptor.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace host {

// The reports of the run inside, one word a line on the status descriptor, in this order.
namespace report {
// The run has started in the sandbox (set up: nothing went wrong before it).
constexpr char started[] = "started";
// It took the terminal (raw modes, the alternate screen), and gave it back as it was.
constexpr char terminalTaken[] = "terminal";
constexpr char terminalReleased[] = "released";
// The user deleted the scan log in the sandbox (its link at /var/scaning.log is gone).
constexpr char scanLogDeleted[] = "scan-log-deleted";
// The run ended by returning its status (a plug-in that calls exit() sends no such report).
constexpr char ended[] = "ended";
}  // namespace report

// How many processes the run inside and what it starts may have at once (its threads and the
// box's commands). Set by the run inside on itself: set before the sandbox's user namespace
// is made, it would count every process of the caller's (or of nobody's) on the machine.
constexpr long sandboxProcesses = 64;

// Writes one report; a host outside that is gone is no error of the run's.
void sendReport(int statusFd, const char* word);

// What the run inside gets besides the user's options: the host's own files at their
// paths in the sandbox, and the descriptors it inherits (-1 for none).
struct InnerSetup {
  std::string program;  // this program's own file
  std::string plugin;
  std::string localedir;
  bool initScript = false;  // the image's rcS, at sandboxInitScript
  int statusFd = -1;
  int diagFd = -1;
  int terminalFd = -1;
  int dumpFd = -1;
  int screenshotFd = -1;
  int logFd = -1;
  int scenesFd = -1;
  // /proc is a folder of links for the run to make, with this many process ids at first.
  long procLinks = 0;
  // The outside's standard error is no terminal (a terminal run's debug lines go there too).
  bool debugToStderr = false;
};

// The command line of the run inside: the program, then the options.
std::vector<std::string> innerCommand(const Options& options, const InnerSetup& setup);

}  // namespace host
