// A test plug-in that reports every open descriptor of the process that loaded it, one debug
// line each: "fd N: KIND", KIND being "tty", "pipe", "socket", "chr MAJOR:MINOR", "file
// DEV:INODE", "dir DEV:INODE" or "other". Then it waits once, so that the host paints,
// pictures and dumps a screen.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "toolkit.h"

namespace {

// The descriptors looked at: far more than a run opens.
constexpr int maxFd = 1024;

std::string kindOf(int fd, const struct stat& st) {
  const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (isatty(fd)) return "tty";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode))
    return "chr " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  if (S_ISREG(st.st_mode)) return "file " + id;
  if (S_ISDIR(st.st_mode)) return "dir " + id;
  return "other";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  for (int fd = 0; fd < maxFd; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) eDebug("fd %d: %s", fd, kindOf(fd, st).c_str());
  }
  eMessageBox box("descriptors listed", "fds", eMessageBox::btOK);
  box.show();
  const int result = box.exec();
  box.hide();
  return result;
}
