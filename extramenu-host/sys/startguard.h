// What each of the host's programs does before anything else.
#pragma once

namespace host {

// Makes this process non-dumpable (what it starts cannot reach its descriptors or memory
// through /proc/PID/fd or /proc/PID/mem) and every descriptor but 0, 1 and 2 that it was
// started with close-on-exec: what it passes on, it passes on by name.
void guardStart();

}  // namespace host
