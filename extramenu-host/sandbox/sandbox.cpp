#include "sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"
#include "imagebinding.h"
#include "inside.h"
#include "report.h"
#if EXTRAMENU_SECCOMP
#include "seccompfilter.h"
#endif
#include "status.h"

extern char** environ;

namespace host {

namespace {

namespace fs = std::filesystem;

// How long bubblewrap may take to report the sandbox's first process, in milliseconds.
constexpr int initReportMs = 10000;
// The environment that the run inside keeps (with PATH, which it gets anew); the rest of the
// caller's (keys, tokens, its home) stays outside.
constexpr const char* keptVariables[] = {
    "LANG",    "LANGUAGE", "TERM",     "TERMINFO",     "TERMINFO_DIRS", "COLORTERM",   "TZ",
    "COLUMNS", "LINES",    "ESCDELAY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
constexpr const char* keptPrefixes[] = {"LC_", "EXTRAMENU_", "NCURSES_"};
constexpr char defaultPath[] = "/usr/bin:/bin";
// The user and group that the run inside is in its user namespace, and outside it when the
// host is the machine's root (the machine's nobody).
constexpr uid_t nobodyId = 65534;
// How much address space each process in the sandbox may take, in bytes.
constexpr rlim_t sandboxAddressSpace = rlim_t{1} << 30;

std::string canonicalOr(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  if (!ec) return p.string();
  const fs::path a = fs::absolute(path, ec);
  return ec ? path : a.lexically_normal().string();
}

// The program that the sandbox starts, the run inside on its own (inside/main.cpp): at the
// same place relative to this program's folder in the build and in an install.
std::string insideProgram() {
  const std::string program = besideThisProgram(EXTRAMENU_INSIDE_PROGRAM);
  if (::access(program.c_str(), X_OK) != 0)
    throw StartError("no program for the run in the sandbox at " + program + ": " +
                     std::strerror(errno) + " (--real-kills runs without it)");
  return canonicalOr(program);
}

// True when bubblewrap can give the sandbox a user namespace for sure: the kernel allows them
// and bubblewrap is not installed setuid (which may go without one).
bool userNamespaceCertain() {
  long max = 0;
  if (std::FILE* f = std::fopen("/proc/sys/user/max_user_namespaces", "re")) {
    if (std::fscanf(f, "%ld", &max) != 1) max = 0;
    std::fclose(f);
  }
  if (max <= 0) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : defaultPath;
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string program = dirs.substr(start, end - start) + "/bwrap";
    struct stat st;
    if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return (st.st_mode & S_ISUID) == 0;
    start = end + 1;
  }
  // No bubblewrap: starting it says so.
  return true;
}

// True when this process is the machine's root: uid 0 in the machine's own user namespace
// (root of a namespace of its own is some other user of the machine's).
bool isMachinesRoot() {
  if (::geteuid() != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  return map >> inside >> outside >> count && inside == 0 && outside == 0 && count == 4294967295UL;
}

// The options that make the sandbox's namespaces, privileges and session.
std::vector<std::string> isolationOptions() {
  std::vector<std::string> args;
  // A user namespace of its own, in which the sandbox can make no further ones (no way to
  // capabilities, even in a namespace of its own; the system call filter refuses them too).
  if (!userNamespaceCertain())
    throw StartError(
        "the sandbox needs user namespaces, which this machine does not give "
        "(--real-kills runs without the sandbox)");
  args.insert(args.end(), {"--unshare-user", "--disable-userns"});
  // Its user is nobody inside, and outside the caller, or nobody for root (bubblewrap then
  // starts as nobody).
  const std::string id = std::to_string(nobodyId);
  args.insert(args.end(), {"--uid", id, "--gid", id});
  args.insert(args.end(), {"--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                           "--unshare-cgroup-try", "--cap-drop", "ALL", "--new-session",
                           "--die-with-parent", "--chdir", "/"});
  return args;
}

std::vector<std::string> environmentOptions(const std::string& path) {
  std::vector<std::string> args{"--clearenv", "--setenv", "PATH", path};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = entry.substr(0, eq);
    bool keep = std::find_if(std::begin(keptVariables), std::end(keptVariables),
                             [&](const char* v) { return name == v; }) != std::end(keptVariables);
    for (const char* prefix : keptPrefixes) keep = keep || name.rfind(prefix, 0) == 0;
    if (keep) args.insert(args.end(), {"--setenv", name, entry.substr(eq + 1)});
  }
  return args;
}

// The descriptors that the run inside gets at their numbers, and its command line.
std::vector<int> insideDescriptors(const InsideOptions& inside) {
  return {inside.eventsFd, inside.keysFd};
}

std::vector<std::string> commandOf(const std::string& exe, const InsideOptions& inside) {
  std::vector<std::string> command{exe};
  const std::vector<std::string> args = inside.toArgs();
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Starts the run inside without the sandbox: a child of this process that runs it at once, in
// a process group of its own (so that it can be ended with everything it started). No new
// program: an emulated host (a device build under qemu-user) needs no way to start one.
pid_t forkInside(const InsideOptions& inside, int errFd, const sigset_t& mask) {
  const std::vector<std::string> args = inside.toArgs();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) throw StartError(std::string("cannot start the run: ") + std::strerror(errno));
  if (pid > 0) {
    if (null >= 0) ::close(null);
    return pid;
  }
  ::setpgid(0, 0);
  std::signal(SIGPIPE, SIG_DFL);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // Its standard input and output /dev/null, its standard error the pipe, and of the rest only
  // the run's own descriptors.
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  std::vector<int> kept = insideDescriptors(inside);
  std::sort(kept.begin(), kept.end());
  int from = 3;
  for (const int fd : kept) {
    if (fd > from) ::syscall(SYS_close_range, from, fd - 1, 0);
    from = fd + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0);
  const int status = runInsideCommand(args);
  std::fflush(nullptr);
  _exit(status);
}

// The plug-in's file, checked here so that the error is the host's own.
std::string checkedPlugin(const Options& options) {
  const std::string plugin = canonicalOr(options.plugin);
  struct stat st;
  if (::stat(plugin.c_str(), &st) != 0)
    throw StartError("no plug-in at " + options.plugin + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw StartError("the plug-in " + options.plugin + " is not a file");
  return plugin;
}

std::optional<std::string> checkedImage(const Options& options) {
  if (!options.device) return std::nullopt;
  std::string image = canonicalOr(*options.device);
  struct stat st;
  if (::stat(image.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw StartError("the device folder " + image + " does not exist");
    if (errno == EACCES || errno == EPERM)
      throw StartError("the device folder " + image + " cannot be opened: permission denied");
    throw StartError("the device folder " + image + " cannot be opened: " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw StartError(notAFolderText(*options.device, image));
  return image;
}

}  // namespace

std::string besideThisProgram(const char* relative) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw StartError("cannot find this program's own file (/proc/self/exe)");
  return (exe.parent_path() / relative).lexically_normal().string();
}

InsideRun::InsideRun(const Options& options, const InsideChannels& channels) {
  InsideOptions inside = insideOptions(options);
  inside.plugin = checkedPlugin(options);
  inside.localedir = canonicalOr(options.localedir);
  inside.eventsFd = channels.events;
  inside.keysFd = channels.keys;
  if (options.realKills) {
    m_pid = forkInside(inside, channels.err, channels.mask);
    return;
  }
  const std::string exe = insideProgram();
  const std::optional<std::string> image = checkedImage(options);
  m_files = std::make_unique<SandboxFiles>(image);
  for (const auto& path : {exe, inside.plugin, inside.localedir}) m_files->showHostPath(path);
  if (options.initScript) m_files->useInitScript(*options.initScript);
  if (!m_files->leftOut().empty()) warn("warning: " + m_files->leftOut());
  inside.sandboxed = true;
  inside.initScript =
      m_files->hasInitScript() ? std::optional<std::string>(sandboxInitScript) : std::nullopt;
  if (m_files->procLinks()) inside.procLinks = initialPidLinks;
  const char* callerPath = std::getenv("PATH");
  std::string path = callerPath && *callerPath ? callerPath : defaultPath;
  if (m_files->hasDeviceBin()) path = std::string(sandboxDeviceBin) + ":" + path;

  BubblewrapStart start;
  start.options = m_files->options();
  for (const auto& part : {isolationOptions(), environmentOptions(path)})
    start.options.insert(start.options.end(), part.begin(), part.end());
  start.command = commandOf(exe, inside);
  start.inherited = m_files->descriptors();
  const std::vector<int> own = insideDescriptors(inside);
  start.inherited.insert(start.inherited.end(), own.begin(), own.end());
  start.stderrFd = channels.err;
  start.mask = channels.mask;
#if EXTRAMENU_SECCOMP
  // The filter goes through a pipe, built and written once bubblewrap is on its way: it reads
  // the filter only after the sandbox's mounts.
  int filterPipe[2];
  if (::pipe2(filterPipe, O_CLOEXEC) != 0)
    throw StartError(std::string("cannot make a pipe for the sandbox's filter: ") +
                     std::strerror(errno));
  const UniqueFd filterRead(filterPipe[0]);
  UniqueFd filterWrite(filterPipe[1]);
  start.options.insert(start.options.end(), {"--seccomp", std::to_string(filterRead.get())});
  start.inherited.push_back(filterRead.get());
#else
  throw StartError(
      "this build has no system call filter (built without libseccomp), so no "
      "sandbox: --real-kills runs without it");
#endif
  if (isMachinesRoot()) {
    start.runAsUid = nobodyId;
    start.runAsGid = nobodyId;
  }
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than any limit.
  start.maxAddressSpace = sandboxAddressSpace;
#endif
  m_bwrap = std::make_unique<Bubblewrap>(start);
  m_pid = m_bwrap->pid();
#if EXTRAMENU_SECCOMP
  try {
    // A bubblewrap that ended early (no reader left) says why through its report below.
    writeSandboxSeccompFilter(filterWrite.get());
  } catch (const StartError&) {
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  filterWrite.reset();
#endif
  m_initFd = openPidFd(m_bwrap->readInitPid(initReportMs));
}

InsideRun::~InsideRun() = default;

std::string InsideRun::deleteScanLog() const {
  const std::string name = std::string("var/") + varScanLog;
  if (!m_files || !m_files->scanLog() || m_files->varFolder() < 0) return "";
  if (identityAt(m_files->varFolder(), varScanLog) != m_files->scanLog())
    return "the device image's " + name + " changed while it was shown: it was not deleted";
  if (::unlinkat(m_files->varFolder(), varScanLog, 0) != 0)
    return "the device image's " + name + " cannot be deleted: " + std::strerror(errno);
  return "";
}

void InsideRun::kill() {
  if (!m_bwrap) {
    ::kill(-m_pid, SIGKILL);
    return;
  }
  // The sandbox's first process takes the rest with it; bubblewrap goes too.
  signalPidFd(m_initFd.get(), SIGKILL);
  ::kill(m_pid, SIGKILL);
}

InsideRun::End InsideRun::end(int wstatus) const {
  const char* what = m_bwrap ? "the sandbox" : "the run";
  if (WIFSIGNALED(wstatus)) return {0, WTERMSIG(wstatus), what};
  const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : statusUsage;
  // bubblewrap reports a run that signal N ended as 128 + N.
  if (m_bwrap && code > statusSignalBase && code < statusSignalBase + NSIG)
    return {0, code - statusSignalBase, "the run"};
  return {code, 0, what};
}

}  // namespace host
