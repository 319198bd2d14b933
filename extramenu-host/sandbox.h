// The device sandbox: the host runs itself again in bubblewrap, with the device's fixed
// paths taken from a device image folder.
#pragma once

#include <string>

#include "options.h"

namespace host {

// Where the device image's pieces appear inside the sandbox.
constexpr char sandboxDeviceBin[] = "/run/extramenu/device-bin";
constexpr char sandboxInitScript[] = "/run/extramenu/rcS";
constexpr char sandboxFreshProc[] = "/run/extramenu/proc";
// The screenshot folder: a private staging folder bound read-write, whose pictures are copied
// to the folder named with --screenshot once the run has ended.
constexpr char sandboxScreenshots[] = "/run/extramenu/screenshots";

// Runs this program with options inside the sandbox of the device image options.device and
// returns the status to exit with (ending by the sandboxed run's signal where it had one).
// Throws UsageError when the image or the plug-in cannot be used.
int runInDeviceSandbox(const Options& options);

// Runs script with /bin/sh (standard input from /dev/null) and waits for it; its background
// children keep running. Returns false, with a line on stderr, when it failed.
bool runInitScript(const std::string& script);

}  // namespace host
