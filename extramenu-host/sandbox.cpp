#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devicemounts.h"
#include "status.h"
#if EXTRAMENU_SCREENSHOT
#include "screenshot.h"
#endif

extern char** environ;

namespace host {

namespace {

namespace fs = std::filesystem;

// The sandbox program (Debian package bubblewrap).
constexpr char bwrapProgram[] = "bwrap";
// Top-level folders of the machine that the sandbox does not show: the device's come from
// the image (/var, /proc), are the sandbox's own (/dev, /run), or are machine-only (names
// starting with a dot, /.version among them).
constexpr const char* replacedTopLevel[] = {"proc", "dev", "var", "run"};
// The process ids that the sandbox's /proc shows when the image replaces some of its files:
// 1 up to this (or the kernel's pid_max when lower). A run starts at 1 and takes about two
// ids for each command the plug-in runs, so this lasts some thousand screens.
constexpr long maxSandboxPids = 4096;
constexpr char pidMaxFile[] = "/proc/sys/kernel/pid_max";
// Where the stand-in /proc is staged: a tmpfs lists entries in an order we can choose.
constexpr const char* stagingBases[] = {"/dev/shm"};
constexpr char stagingPrefix[] = "extramenu-proc-";
// Where the sandboxed run's screenshots are staged, in the same places.
constexpr char screenshotStagingPrefix[] = "extramenu-shots-";

// What the sandbox shows of the image, by its paths within the image folder.
constexpr char imageVersion[] = ".version";
constexpr char imageVar[] = "var";
constexpr char imageBin[] = "bin";
constexpr char imageProc[] = "proc";
constexpr char imageInitScript[] = "etc/init.d/rcS";

// Signals that end the host: forwarded to the sandboxed run, which gives the terminal back.
constexpr int forwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Exists, following links: a dangling link in the image counts as missing.
bool existsFollowing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool isNumber(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// True when the sandbox does not show path (it lies in a folder that the sandbox replaces).
bool hiddenInSandbox(const std::string& path) {
  const fs::path p(path);
  auto it = p.begin();
  if (it == p.end() || *it != "/") return false;
  if (++it == p.end()) return false;
  const std::string top = it->string();
  if (top.empty() || top[0] == '.') return true;
  return std::find(std::begin(replacedTopLevel), std::end(replacedTopLevel), top) !=
         std::end(replacedTopLevel);
}

long sandboxPidCount() {
  long pidMax = maxSandboxPids;
  std::ifstream in(pidMaxFile);
  long value = 0;
  if (in >> value && value > 0) pidMax = std::min(pidMax, value);
  return pidMax;
}

// A folder that becomes the sandbox's /proc when the image replaces some of its files: a
// link into the sandbox's fresh procfs for every other name (the kernel's files and every
// process id), and an empty file or folder where each image file is mounted. Removed with
// everything in it when destroyed.
class ProcStaging {
 public:
  ProcStaging(const std::string& imageProcDir, std::vector<std::string>& args);
  ~ProcStaging();
  ProcStaging(const ProcStaging&) = delete;
  ProcStaging& operator=(const ProcStaging&) = delete;

 private:
  std::string m_path;
};

// Removes the staging folders in base of runs that have ended without removing theirs (a
// host ended by SIGKILL): each is named for the host process that made it.
void sweepStaleStaging(const std::string& base, const std::string& prefix) {
  for (const auto& name : listFolder(base)) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::string pid = rest.substr(0, rest.find('-'));
    if (!isNumber(pid) || pid.size() > 9) continue;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    std::error_code ec;
    fs::remove_all(base + "/" + name, ec);
  }
}

std::string makeStagingFolder(const char* prefix) {
  std::vector<std::string> bases(std::begin(stagingBases), std::end(stagingBases));
  const char* tmp = std::getenv("TMPDIR");
  bases.push_back(tmp && *tmp ? tmp : "/tmp");
  for (const auto& base : bases) {
    if (!isDirectory(base) || ::access(base.c_str(), W_OK) != 0) continue;
    sweepStaleStaging(base, prefix);
    std::string templ = base + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(templ.data())) return templ;
  }
  throw UsageError("no folder to stage the device sandbox's files in (" + bases.back() +
                   " is not writable)");
}

// True when a folder at base lists its entries newest first (as tmpfs does).
bool listsNewestFirst(const std::string& base) {
  const std::string a = base + "/.order-a", b = base + "/.order-b";
  std::ofstream(a).close();
  std::ofstream(b).close();
  bool newestFirst = false;
  for (const auto& name : [&] {
         std::vector<std::string> order;
         if (DIR* dir = ::opendir(base.c_str())) {
           while (const dirent* e = ::readdir(dir)) order.push_back(e->d_name);
           ::closedir(dir);
         }
         return order;
       }()) {
    if (name == ".order-a") break;
    if (name == ".order-b") {
      newestFirst = true;
      break;
    }
  }
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return newestFirst;
}

ProcStaging::ProcStaging(const std::string& imageProcDir, std::vector<std::string>& args)
    : m_path(makeStagingFolder(stagingPrefix)) {
  // The image's entries (those that exist, following links) replace the kernel's.
  std::vector<std::pair<std::string, bool>> imageEntries;  // name, is a folder
  std::set<std::string> replaced;
  for (const auto& name : listFolder(imageProcDir)) {
    const std::string source = imageProcDir + "/" + name;
    if (!existsFollowing(source)) continue;
    imageEntries.emplace_back(name, isDirectory(source));
    replaced.insert(name);
  }
  std::vector<std::string> kernelNames;
  for (const auto& name : listFolder("/proc")) {
    if (!isNumber(name) && !replaced.count(name)) kernelNames.push_back(name);
  }

  auto link = [&](const std::string& name) {
    const std::string target = std::string(sandboxFreshProc) + "/" + name;
    if (::symlink(target.c_str(), (m_path + "/" + name).c_str()) != 0)
      throw UsageError("cannot stage the device's /proc in " + m_path + ": " +
                       std::strerror(errno));
  };
  auto linkPids = [&](bool descending) {
    const long count = sandboxPidCount();
    for (long i = 0; i < count; ++i) {
      const std::string name = std::to_string(descending ? count - i : i + 1);
      if (!replaced.count(name)) link(name);
    }
  };
  auto linkKernelNames = [&] {
    for (const auto& name : kernelNames) link(name);
  };
  auto mountPoints = [&] {
    for (const auto& [name, folder] : imageEntries) {
      const std::string point = m_path + "/" + name;
      const bool made = folder ? ::mkdir(point.c_str(), 0755) == 0
                               : std::ofstream(point).good();
      if (!made) throw UsageError("cannot stage the device's /proc in " + m_path);
    }
  };
  // Listed like the kernel's /proc: its own files first, then the processes by id.
  if (listsNewestFirst(m_path)) {
    linkPids(true);
    mountPoints();
    linkKernelNames();
  } else {
    linkKernelNames();
    mountPoints();
    linkPids(false);
  }

  args.insert(args.end(), {"--proc", sandboxFreshProc, "--ro-bind", m_path, "/proc"});
  for (const auto& entry : imageEntries) {
    args.insert(args.end(),
                {"--ro-bind", imageProcDir + "/" + entry.first, "/proc/" + entry.first});
  }
}

ProcStaging::~ProcStaging() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

// The folder that the sandboxed run writes its screenshots into, in place of the one the user
// named: the sandbox gets no way to write to the user's files (nor to plant links among them).
// Once the run has ended, deliver() copies the pictures to the user's folder. Removed with
// everything in it when destroyed.
class ScreenshotStaging {
 public:
  explicit ScreenshotStaging(std::string target)
      : m_target(std::move(target)), m_path(makeStagingFolder(screenshotStagingPrefix)) {}
  ~ScreenshotStaging() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  ScreenshotStaging(const ScreenshotStaging&) = delete;
  ScreenshotStaging& operator=(const ScreenshotStaging&) = delete;

  const std::string& path() const { return m_path; }

  // Copies every picture (a regular file named NNN-TYPE.png) to the user's folder, each under
  // a hidden name first and then renamed, as the run inside writes them; a line on stderr for
  // each one that cannot be copied.
  void deliver() const {
    for (const auto& name : listFolder(m_path)) {
      if (!isPictureName(name)) continue;
      const std::string to = m_target + "/" + name;
      if (!copyFile(m_path + "/" + name, to))
        std::fprintf(stderr, "extramenu-host: cannot copy the screenshot to %s: %s\n", to.c_str(),
                     std::strerror(errno));
    }
  }

 private:
  // NNN-TYPE.png: digits, '-', then only letters, digits, '.', '_' and '-'.
  static bool isPictureName(const std::string& name) {
    const std::string suffix = ".png";
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || name.size() <= dash + 1 + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool digit = c >= '0' && c <= '9';
      const bool fit = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '_' || c == '-';
      if (i < dash ? !digit : !fit) return false;
    }
    return true;
  }

  static bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      errno = EINVAL;
      return false;
    }
    const std::size_t slash = to.rfind('/');
    const std::string part = to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".part";
    const int out =
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ok = false;
        } else {
          done += w;
        }
      }
      if (!ok) break;
    }
    const int savedErrno = errno;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(part.c_str(), to.c_str()) == 0;
    if (!ok) {
      const int why = errno != 0 ? errno : savedErrno;
      ::unlink(part.c_str());
      errno = why;
    }
    return ok;
  }

  std::string m_target;
  std::string m_path;
};

// The descendants of the sandbox's first process (its init): the host and the box's services.
std::vector<pid_t> sandboxProcesses(pid_t init) {
  std::vector<pid_t> pids;
  const std::string path =
      "/proc/" + std::to_string(init) + "/task/" + std::to_string(init) + "/children";
  std::ifstream in(path);
  for (long pid = 0; in >> pid;) {
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

// Reads bubblewrap's report of the sandbox's first process, {"child-pid": N, ...}.
pid_t readChildPid(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find('}') != std::string::npos || text.size() > 4096) break;
  }
  const auto key = text.find("\"child-pid\"");
  if (key == std::string::npos) return -1;
  const auto colon = text.find(':', key);
  if (colon == std::string::npos) return -1;
  return static_cast<pid_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
}

std::string selfExecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw UsageError("cannot find this program's own file (/proc/self/exe)");
  return exe.string();
}

// Ends this process as the signal sig would have, else returns the usual status for it.
int endLikeSignal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  return 128 + sig;
}

// bubblewrap's options, NUL-separated, in an unlinked file from its start; the descriptor.
int writeArgs(const std::vector<std::string>& args) {
  const int fd = ::memfd_create("bwrap-args", 0);
  if (fd < 0) throw UsageError(std::string("cannot start the device sandbox: ") + std::strerror(errno));
  std::string data;
  for (const auto& a : args) {
    data += a;
    data += '\0';
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw UsageError("cannot start the device sandbox: its options cannot be written");
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

bool runInitScript(const std::string& script) {
  const bool quiet = isatty(STDERR_FILENO) != 0;  // the terminal is about to be drawn on
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  std::string shell = "/bin/sh";
  std::string path = script;
  char* argv[] = {shell.data(), path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "extramenu-host: cannot run %s: %s\n", script.c_str(), std::strerror(rc));
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "extramenu-host: warning: %s ended with status %d\n", script.c_str(),
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return false;
}

int runInDeviceSandbox(const Options& options) {
  // ---- what the run needs, checked here so that the errors are the host's own
  const std::string image = absolute(*options.device);
  if (!existsFollowing(image)) throw UsageError("the device folder " + image + " does not exist");
  if (!isDirectory(image)) throw UsageError("the device image " + image + " is not a folder");
  const std::string plugin = absolute(options.plugin);
  if (!isRegularFile(plugin)) throw UsageError("no plug-in at " + plugin);
  const std::string localedir = absolute(options.localedir);
  const std::string exe = selfExecutable();
  for (const auto& path : {exe, plugin, localedir}) {
    if (hiddenInSandbox(path))
      throw UsageError(path + " lies in a folder that the device sandbox replaces");
  }
  if (!options.keys && !isatty(STDIN_FILENO))
    throw UsageError("standard input is not a terminal: give the keys with --keys");
  std::optional<ScreenshotStaging> screenshots;
#if EXTRAMENU_SCREENSHOT
  if (options.screenshot) {
    const std::string target = absolute(*options.screenshot);
    prepareScreenshotFolder(target);
    screenshots.emplace(target);
  }
#endif

  int dumpFd = options.dumpFd;
  bool ownDump = false;
  if (options.dump) {
    if (*options.dump == "-") {
      dumpFd = STDOUT_FILENO;
    } else {
      // Inherited by the sandboxed run, which cannot open files outside /var.
      dumpFd = ::open(options.dump->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (dumpFd < 0)
        throw UsageError("cannot write the dump to " + *options.dump + ": " + std::strerror(errno));
      ownDump = true;
    }
  }

  // ---- the sandbox: the machine read-only, the image at the device's paths
  std::vector<std::string> args;
  for (const auto& name : listFolder("/")) {
    if (name[0] == '.' || std::find(std::begin(replacedTopLevel), std::end(replacedTopLevel),
                                    name) != std::end(replacedTopLevel))
      continue;
    const std::string path = "/" + name;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
      args.insert(args.end(), {"--symlink", fs::read_symlink(path, ec).string(), path});
    } else {
      args.insert(args.end(), {"--ro-bind", path, path});
    }
  }
  args.insert(args.end(), {"--dev", "/dev", "--tmpfs", "/run"});

  std::optional<ProcStaging> staging;
  const std::string procDir = image + "/" + imageProc;
  if (isDirectory(procDir)) {
    staging.emplace(procDir, args);
  } else {
    args.insert(args.end(), {"--proc", "/proc"});
  }
  if (existsFollowing(image + "/" + imageVar))
    args.insert(args.end(), {"--bind", image + "/" + imageVar, "/var"});
  if (existsFollowing(image + "/" + imageVersion))
    args.insert(args.end(), {"--ro-bind", image + "/" + imageVersion, "/.version"});
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  if (isDirectory(image + "/" + imageBin)) {
    args.insert(args.end(), {"--ro-bind", image + "/" + imageBin, sandboxDeviceBin});
    path = std::string(sandboxDeviceBin) + ":" + path;
  }
  args.insert(args.end(), {"--setenv", "PATH", path});
  const bool initScript = isRegularFile(image + "/" + imageInitScript);
  if (initScript)
    args.insert(args.end(), {"--ro-bind", image + "/" + imageInitScript, sandboxInitScript});
  if (screenshots) args.insert(args.end(), {"--bind", screenshots->path(), sandboxScreenshots});
  addDeviceMounts(image, {exe, plugin, localedir}, args);
  args.insert(args.end(), {"--remount-ro", "/run", "--remount-ro", "/", "--unshare-pid",
                           "--die-with-parent", "--cap-drop", "ALL", "--chdir", "/"});
  // Headless, the run needs no terminal: cut it off from the caller's.
  if (options.keys) args.push_back("--new-session");

  int infoPipe[2];
  int readyPipe[2];
  if (::pipe2(infoPipe, O_CLOEXEC) != 0 || ::pipe2(readyPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw UsageError(std::string("cannot start the device sandbox: ") + std::strerror(errno));
  args.insert(args.end(), {"--info-fd", std::to_string(infoPipe[1])});

  const int argsFd = writeArgs(args);

  // ---- the run inside
  std::vector<std::string> command{"--", exe, "--plugin", plugin, "--localedir", localedir};
  if (options.keys) command.insert(command.end(), {"--keys", options.keyScript});
  for (const auto& [key, value] : options.skin)
    command.insert(command.end(), {"--skin", key + "=" + value});
  if (dumpFd >= 0) command.insert(command.end(), {"--dump-fd", std::to_string(dumpFd)});
  if (initScript) command.insert(command.end(), {"--init-script", sandboxInitScript});
  if (screenshots) command.insert(command.end(), {"--screenshot", sandboxScreenshots});
  command.insert(command.end(), {"--ready-fd", std::to_string(readyPipe[1])});
  std::string argsFdText = std::to_string(argsFd);

  // The descriptors that bubblewrap and the run inherit.
  std::vector<int> inherited{argsFd, infoPipe[1], readyPipe[1]};
  if (dumpFd >= 0) inherited.push_back(dumpFd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : inherited) posix_spawn_file_actions_adddup2(&actions, fd, fd);

  // The signals that end the host are taken in turn below and handed to the sandboxed run,
  // which gives the terminal back before it ends; bubblewrap does not pass them on itself.
  sigset_t waited, original;
  sigemptyset(&waited);
  for (const int sig : forwardedSignals) sigaddset(&waited, sig);
  sigaddset(&waited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited, &original);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &original);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // The options go through a descriptor: the sandbox's first process shows its command line
  // in the process list, and it stays short.
  std::vector<char*> argv{const_cast<char*>(bwrapProgram), const_cast<char*>("--args"),
                          argsFdText.data()};
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, bwrapProgram, &actions, &attributes, argv.data(), environ);
  ::close(argsFd);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(infoPipe[1]);
  ::close(readyPipe[1]);
  if (ownDump) ::close(dumpFd);
  if (rc != 0) {
    sigprocmask(SIG_SETMASK, &original, nullptr);
    ::close(infoPipe[0]);
    ::close(readyPipe[0]);
    throw UsageError(std::string("cannot run bubblewrap (bwrap), which the device sandbox needs: ") +
                     std::strerror(rc));
  }
  const pid_t init = readChildPid(infoPipe[0]);
  ::close(infoPipe[0]);

  int status = 0;
  int forwarded = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    const int sig = sigwaitinfo(&waited, nullptr);
    if (sig > 0 && sig != SIGCHLD) {
      forwarded = sig;
      const std::vector<pid_t> inside = init > 0 ? sandboxProcesses(init) : std::vector<pid_t>{};
      for (const pid_t p : inside) ::kill(p, sig);
      // Where the kernel does not list them, end bubblewrap, which takes the sandbox with it.
      if (inside.empty()) ::kill(pid, sig);
    }
  }
  sigprocmask(SIG_SETMASK, &original, nullptr);

  char ready = 0;
  const bool started = ::read(readyPipe[0], &ready, 1) == 1;
  ::close(readyPipe[0]);
  staging.reset();
  // Also when a signal ended the run: the pictures up to then.
  if (screenshots) screenshots->deliver();

  if (WIFSIGNALED(status)) return endLikeSignal(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : statusUsage;
  if (!started) {
    if (forwarded) return endLikeSignal(forwarded);
    std::fprintf(stderr,
                 "extramenu-host: the device sandbox could not be set up (bubblewrap ended with "
                 "status %d)\n",
                 code);
    return statusUsage;
  }
  // bubblewrap reports a run ended by signal N as 128 + N.
  if (code > 128 && code < 128 + NSIG) return endLikeSignal(code - 128);
  return code;
}

}  // namespace host
