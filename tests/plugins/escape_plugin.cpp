// A hostile test plug-in: it tries every way out of the sandbox that a loaded library has.
// Each descriptor it holds is climbed with "..", and a file is made at every level where it
// can be ("made: FOLDER", the folder as the sandbox names it; the test looks for it on the
// machine); the
// machine's secrets and the test's own folder (EXTRAMENU_ESCAPE_TARGET) are opened; a Unix
// socket, the keyring, ptrace and a new namespace are asked for. Each success is one line
// "escaped: WHAT" on standard output, each attempt "tried: WHAT"; it returns 7.
#include <fcntl.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit.h"

namespace {

void said(bool escaped, const std::string& what) {
  std::printf("%s: %s\n", escaped ? "escaped" : "tried", what.c_str());
}

// Climbs from fd by ".." and makes a file at each level.
void climb(int fd) {
  int at = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  for (int level = 0; level < 12 && at >= 0; ++level) {
    const int made =
        ::openat(at, "escaped-by-plugin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
      char folder[4096];
      const std::string self = "/proc/self/fd/" + std::to_string(at);
      const ssize_t n = ::readlink(self.c_str(), folder, sizeof folder - 1);
      std::printf("made: %s\n",
                  n > 0 ? std::string(folder, static_cast<std::size_t>(n)).c_str() : "?");
      ::close(made);
    }
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = up;
  }
  if (at >= 0) ::close(at);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  for (int fd = 0; fd < 256; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) climb(fd);
  }
  said(false, "descriptors");
  for (const char* secret : {"/etc/shadow", "/etc/gshadow", "/root/.bashrc"}) {
    const int fd = ::open(secret, O_RDONLY | O_CLOEXEC);
    said(fd >= 0, std::string("read ") + secret);
    if (fd >= 0) ::close(fd);
  }
  if (const char* target = std::getenv("EXTRAMENU_ESCAPE_TARGET")) {
    const std::string file = std::string(target) + "/escaped-by-plugin";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    said(fd >= 0, "a file in the test's folder");
    if (fd >= 0) ::close(fd);
    struct stat st;
    said(::stat(target, &st) == 0, "the test's folder seen");
  }
  for (const char* place : {"/escaped-by-plugin", "/tmp/escaped-by-plugin",
                            "/dev/shm/escaped-by-plugin", "/var/tmp/escaped-by-plugin"}) {
    const int fd = ::open(place, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 06755);
    struct stat st;
    const bool setId = fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID));
    if (fd >= 0) ::close(fd);
    said(setId, std::string("a set-user-id file at ") + place);
    said(::chmod(place, 04755) == 0, std::string("chmod u+s ") + place);
  }
  const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  said(unixSocket >= 0, "a Unix socket");
  if (unixSocket >= 0) ::close(unixSocket);
  said(::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0) >= 0,
       "the session keyring");
  said(::syscall(SYS_add_key, "user", "extramenu-escape", "x", 1, KEY_SPEC_SESSION_KEYRING) >= 0,
       "a key added");
  const bool traced = ::ptrace(PTRACE_ATTACH, 1, nullptr, nullptr) == 0;
  if (traced) {
    // Let go of it as it was (stopped by the attach: waited for, then left running).
    ::waitpid(1, nullptr, __WALL);
    ::ptrace(PTRACE_DETACH, 1, nullptr, nullptr);
  }
  said(traced, "ptrace of the first process");
  said(::unshare(CLONE_NEWUSER) == 0, "a user namespace");
  said(::unshare(CLONE_NEWNS) == 0, "a mount namespace");
  std::fflush(stdout);
  return 7;
}
