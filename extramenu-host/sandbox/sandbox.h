// The sandbox: unless --real-kills is given, the host runs itself again inside bubblewrap, with
// its own process ids, network, IPC, host name, cgroups and user, no capabilities and no
// controlling terminal, the machine's system folders read-only and the device's fixed paths
// from a device image (or read-only from the machine). This host outside keeps the user's
// terminal, files and folders: it hands the run inside descriptors only, copies its pictures
// out, puts the terminal back whatever ends it, and ends a headless run at its time limit.
#pragma once

#include "options.h"

namespace host {

// Runs this program with options inside the sandbox and returns the status to exit with
// (ending by the sandboxed run's signal where that was SIGINT, SIGTERM, SIGHUP or SIGQUIT).
// Throws UsageError when the image, the plug-in or the terminal cannot be used.
int runSandboxed(const Options& options);

// Runs script with /bin/sh (standard input from /dev/null, its output where the host's goes)
// and waits for it; its background children keep running. Returns false, with a line on
// stderr, when it failed.
bool runInitScript(const std::string& script);

}  // namespace host
