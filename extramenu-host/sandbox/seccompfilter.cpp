#include "seccompfilter.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "options.h"

namespace host {

namespace {

// The argument of clone that holds its flags (s390 has the stack first).
#if defined(__s390__)
constexpr unsigned cloneFlagsArg = 1;
#else
constexpr unsigned cloneFlagsArg = 0;
#endif
// The flags of clone that make a namespace.
constexpr scmp_datum_t newNamespaceFlags[] = {CLONE_NEWNS,     CLONE_NEWUSER, CLONE_NEWPID,
                                              CLONE_NEWNET,    CLONE_NEWIPC,  CLONE_NEWUTS,
                                              CLONE_NEWCGROUP, CLONE_NEWTIME};
constexpr scmp_datum_t specialModeBits[] = {S_ISUID, S_ISGID};

// Calls refused whatever their arguments.
constexpr const char* refusedCalls[] = {"keyctl",
                                        "add_key",
                                        "request_key",
                                        "process_vm_readv",
                                        "process_vm_writev",
                                        "mount",
                                        "umount",
                                        "umount2",
                                        "pivot_root",
                                        "chroot",
                                        "move_mount",
                                        "open_tree",
                                        "fsopen",
                                        "fsconfig",
                                        "fsmount",
                                        "fspick",
                                        "mount_setattr",
                                        "unshare",
                                        "setns",
                                        "perf_event_open",
                                        "bpf",
                                        "userfaultfd",
                                        "io_uring_setup",
                                        "io_uring_enter",
                                        "io_uring_register"};
// Calls whose arguments lie in memory a filter cannot read: "not implemented".
constexpr const char* unreadableCalls[] = {"clone3", "openat2"};

// A mode argument (which) of a call that creates a file or sets its mode.
struct ModeCall {
  const char* name;
  unsigned mode;      // the argument that holds the mode
  int creatingFlags;  // the argument that holds O_CREAT, or -1 when the call always creates
};
constexpr ModeCall modeCalls[] = {
    {"chmod", 1, -1}, {"fchmod", 1, -1},  {"fchmodat", 2, -1}, {"fchmodat2", 2, -1},
    {"mknod", 1, -1}, {"mknodat", 2, -1}, {"mkdir", 1, -1},    {"mkdirat", 2, -1},
    {"creat", 1, -1}, {"open", 2, 1},     {"openat", 3, 2},
};

class Filter {
 public:
  Filter() : m_ctx(seccomp_init(SCMP_ACT_ALLOW)) {
    if (!m_ctx) fail("cannot be made");
    check(seccomp_attr_set(m_ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS), "ABI");
  }
  ~Filter() { seccomp_release(m_ctx); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // The call's number on this machine, or -1 when this machine (or libseccomp) has none.
  static int number(const char* name) {
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr != __NR_SCMP_ERROR) return nr;
    // Newer than this libseccomp: the number every Linux architecture shares since 5.1.
    if (std::strcmp(name, "fchmodat2") == 0) return 452;
    return -1;
  }

  void refuse(const char* name, int error) {
    const int nr = number(name);
    if (nr >= 0) check(seccomp_rule_add(m_ctx, SCMP_ACT_ERRNO(error), nr, 0), name);
  }
  void refuseWith(const char* name, int error, std::initializer_list<scmp_arg_cmp> args) {
    const int nr = number(name);
    if (nr < 0) return;
    check(seccomp_rule_add_array(m_ctx, SCMP_ACT_ERRNO(error), nr,
                                 static_cast<unsigned>(args.size()), args.begin()),
          name);
  }

  // Writes the BPF program to fd; a reader that is gone (EPIPE) is no failure here.
  void exportTo(int fd) {
    const int rc = seccomp_export_bpf(m_ctx, fd);
    if (rc != -EPIPE) check(rc, "export");
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    throw StartError("the sandbox's system call filter " + why);
  }
  static void check(int rc, const char* what) {
    if (rc < 0) fail(std::string("cannot be built (") + what + "): " + std::strerror(-rc));
  }

  scmp_filter_ctx m_ctx;
};

}  // namespace

void writeSandboxSeccompFilter(int fd) {
  Filter filter;
  for (const char* name : refusedCalls) filter.refuse(name, EPERM);
#if !defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer stops the threads it checks with ptrace: a sanitizer build keeps it.
  filter.refuse("ptrace", EPERM);
#endif
  for (const char* name : unreadableCalls) filter.refuse(name, ENOSYS);
  filter.refuseWith("socket", EAFNOSUPPORT, {SCMP_A0(SCMP_CMP_EQ, AF_UNIX)});
  for (const scmp_datum_t flag : newNamespaceFlags)
    filter.refuseWith("clone", EPERM, {{cloneFlagsArg, SCMP_CMP_MASKED_EQ, flag, flag}});
  for (const ModeCall& call : modeCalls) {
    for (const scmp_datum_t bit : specialModeBits) {
      const scmp_arg_cmp mode{call.mode, SCMP_CMP_MASKED_EQ, bit, bit};
      if (call.creatingFlags < 0) {
        filter.refuseWith(call.name, EPERM, {mode});
        continue;
      }
      // open and openat take a mode only when they create the file.
      const auto flags = static_cast<unsigned>(call.creatingFlags);
      filter.refuseWith(call.name, EPERM, {{flags, SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT}, mode});
      filter.refuseWith(call.name, EPERM,
                        {{flags, SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE}, mode});
    }
  }
  filter.exportTo(fd);
}

}  // namespace host
