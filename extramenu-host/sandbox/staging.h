// Private folders of the host outside the sandbox (the links that stand in for /proc, the
// screenshots of the run inside): made under /dev/shm (else $TMPDIR, else /tmp) as
// PREFIX-PID-XXXXXX with mode 0700, removed when the run ends, and swept by a later run when
// the host that made them is gone (ended by SIGKILL).
#pragma once

#include <string>

namespace host {

constexpr char procStagingPrefix[] = "extramenu-proc-";
constexpr char screenshotStagingPrefix[] = "extramenu-shots-";

// Makes a fresh folder named prefix + this process's id; throws StartError where none can be
// made. Folders of the same prefix whose host is gone are removed first.
std::string makeStagingFolder(const std::string& prefix);

// Removes path with everything in it, following no link.
void removeStagingFolder(const std::string& path);

}  // namespace host
