// The system calls that the sandbox refuses, as a seccomp filter that bubblewrap installs
// (--seccomp FD) just before it starts the run inside. Built with libseccomp (Debian package
// libseccomp-dev). Nothing the box's plug-in or the box's commands do needs any of them:
//   - Unix sockets (socket(AF_UNIX, ...)): with the network unshared, the only ones left
//     would lead to listeners of the machine's;
//   - the keyring (keyctl, add_key, request_key): the caller's session keyring;
//   - ptrace (but in a sanitizer build, whose leak check needs it) and the other process's
//     memory (process_vm_readv, process_vm_writev);
//   - mounts (mount, umount2, pivot_root, chroot and the new mount API), namespaces (unshare,
//     setns, clone with a CLONE_NEW* flag; clone3, whose flags a filter cannot see, is
//     answered "not implemented" so that the C library falls back to clone);
//   - set-user-id and set-group-id mode bits (chmod, fchmod, fchmodat, fchmodat2, and open,
//     openat, creat, mknod, mknodat, mkdir, mkdirat with such a mode; openat2, whose mode a
//     filter cannot see, is "not implemented");
//   - perf_event_open, bpf, userfaultfd and io_uring.
// A refused call fails with EPERM (EAFNOSUPPORT for the socket); a call of another ABI than
// this program's (32-bit calls on a 64-bit machine) ends the process.
#pragma once

#include "fd.h"

namespace host {

// Writes the filter to fd as bubblewrap reads it, the BPF program (bubblewrap reads it to the
// end, once it has made the sandbox's mounts, so that a pipe lets the filter be built while
// bubblewrap starts). A pipe whose reader is gone (bubblewrap ended: it says why) is passed
// over; throws StartError when the filter cannot be built or written.
void writeSandboxSeccompFilter(int fd);

}  // namespace host
