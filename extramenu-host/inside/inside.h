// The run inside: loads the plug-in and runs the toolkit. It holds no terminal and opens no
// file of the user's: it reads its keys from one pipe and writes one stream of frames
// (frames.h) to another, the scene at each wait, the dump, the debug lines and the children's
// output. In the sandbox, or with --real-kills as a plain child of the host outside.
#pragma once

#include <string>
#include <vector>

#include "insideoptions.h"

namespace host {

// Runs the plug-in; returns the status to exit with (status.h).
int runInside(const InsideOptions& options);

// The run inside from its command line (InsideOptions::toArgs): a command line or plug-in
// that cannot be used, or a lack of memory, is its line and status.
int runInsideCommand(const std::vector<std::string>& args);

}  // namespace host
