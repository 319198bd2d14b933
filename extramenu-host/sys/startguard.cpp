/*
 * Marks descriptors from 3 up close-on-exec, in one call or, if that fails, one by one.
 */
#include "startguard.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

void guardStart() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  // An unknown limit (-1) or a larger one becomes 65536.
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace host
