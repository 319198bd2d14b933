// The host outside: everything the user meets. It starts the run inside (sandbox.h), paints
// the scenes that run sends in the terminal, writes the pictures, the dump, the scenes and
// the log, feeds the keys (the user's or the script's), and owns the signals and the time
// limit: Ctrl-C, a signal or the time limit end the run at once, whatever the inside does.
#pragma once

#include "options.h"

namespace host {

// Runs the plug-in through the run inside and returns the status to exit with (or ends by
// the signal that ended the run, for SIGINT, SIGTERM, SIGHUP and SIGQUIT). Throws StartError
// for what keeps the run from starting.
int runFront(const Options& options);

}  // namespace host
