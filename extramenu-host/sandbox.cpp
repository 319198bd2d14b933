#include "sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

#include "bwrapspawn.h"
#include "childoutput.h"
#include "fd.h"
#include "imagebinding.h"
#include "innercommand.h"
#include "printable.h"
#include "proclinks.h"
#if EXTRAMENU_SECCOMP
#include "seccompfilter.h"
#endif
#include "shotstaging.h"
#include "status.h"
#include "termguard.h"
#if EXTRAMENU_SCREENSHOT
#include "screenshot.h"
#endif

extern char** environ;

namespace host {

namespace {

namespace fs = std::filesystem;

// The signals that the host hands on to the run inside, which has no terminal of its own to
// get them from; all but SIGWINCH end it (SIGWINCH tells it the terminal's new size). Each of
// them would otherwise end the host outside before it gives the terminal back.
constexpr int forwardedSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                    SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH};
// A run ended by one of these ends the host by it too (as a shell expects of Ctrl-C).
// The others end it with the status 128+N and one line, as a run inside ended by them does.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long bubblewrap may take to report the sandbox's first process, in milliseconds.
constexpr int initReportMs = 10000;
// How long a sandbox that was ended (SIGKILL) may take to go, in milliseconds.
constexpr int endGraceMs = 5000;
// The most of bubblewrap's own messages kept for a set-up failure, in bytes.
constexpr std::size_t maxSetupMessage = 8192;
// The environment that the run inside keeps (with PATH, which it gets anew); the rest of the
// caller's (keys, tokens, its home) stays outside.
constexpr const char* keptVariables[] = {
    "LANG",    "LANGUAGE", "TERM",     "TERMINFO",     "TERMINFO_DIRS", "COLORTERM",   "TZ",
    "COLUMNS", "LINES",    "ESCDELAY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
constexpr const char* keptPrefixes[] = {"LC_", "EXTRAMENU_", "NCURSES_"};
constexpr char defaultPath[] = "/usr/bin:/bin";
// How much address space each process in the sandbox may take, in bytes.
constexpr rlim_t sandboxAddressSpace = rlim_t{1} << 30;
// The user and group that the run inside is in its user namespace, and outside it when the
// host is the machine's root (the machine's nobody).
constexpr uid_t nobodyId = 65534;
// How long the run inside may take to end after the user asked it to, in milliseconds.
constexpr int askedEndMs = 1000;

bool contains(const int* begin, const int* end, int sig) {
  return std::find(begin, end, sig) != end;
}

std::string canonicalOr(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  if (!ec) return p.string();
  const fs::path a = fs::absolute(path, ec);
  return ec ? path : a.lexically_normal().string();
}

std::string selfExecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw UsageError("cannot find this program's own file (/proc/self/exe)");
  return exe.string();
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Pipe {
  UniqueFd read, write;
};
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw UsageError(std::string("cannot start the sandbox: ") + std::strerror(errno));
  setNonBlocking(fds[0]);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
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

// The options that make the sandbox's namespaces, privileges and session.
std::vector<std::string> isolationOptions() {
  std::vector<std::string> args;
  // A user namespace of its own, in which the sandbox can make no further ones (no way to
  // capabilities, even in a namespace of its own; the system call filter refuses them too).
  if (userNamespaceCertain()) {
    args.insert(args.end(), {"--unshare-user", "--disable-userns"});
  } else {
    throw UsageError(
        "the sandbox needs user namespaces, which this machine does not give "
        "(--real-kills runs without the sandbox)");
  }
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

// Lines read from a descriptor of the run inside, each handed on made printable.
class LineReader {
 public:
  // Reads what is there now, a bounded amount (the descriptor is non-blocking: a writer that
  // never stops does not keep the host from its other work); false at its end.
  template <class Handle>
  bool readAvailable(int fd, Handle handle) {
    char buffer[4096];
    for (int reads = 0; reads < maxReadsAtOnce; ++reads) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) {
        if (!m_pending.empty()) handle(printable(m_pending));
        m_pending.clear();
        return false;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n' || m_pending.size() >= maxOutputLine) {
          handle(printable(m_pending));
          m_pending.clear();
          if (buffer[i] == '\n') continue;
        }
        m_pending += buffer[i];
      }
    }
    return true;
  }

 private:
  static constexpr int maxReadsAtOnce = 64;
  std::string m_pending;
};

// Ends this process as the signal sig would have.
[[noreturn]] void endLikeSignal(int sig) {
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(statusSignalBase + sig);
}

// One line of the host's own, made printable (what in it came from outside cannot steer the
// terminal).
void say(const std::string& line) {
  std::fprintf(stderr, "extramenu-host: %s\n", printable(line).c_str());
}

std::string signalText(int sig) {
  const char* name = strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
}

// How the run ended: the status to exit with, and the signal to end by instead, if any.
struct Outcome {
  int status = statusUsage;
  int endBySignal = 0;
};

Outcome endedBySignal(int sig, const std::string& what) {
  say(what + " was ended by " + signalText(sig));
  Outcome outcome{statusSignalBase + sig, 0};
  if (contains(std::begin(endingSignals), std::end(endingSignals), sig)) outcome.endBySignal = sig;
  return outcome;
}

// Blocks the signals the host waits for (forwarded ones, SIGCHLD) and reads them from a
// descriptor; restores the mask when it goes.
class SignalWait {
 public:
  SignalWait() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : forwardedSignals) sigaddset(&set, sig);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, &m_original);
    m_fd.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!m_fd) {
      sigprocmask(SIG_SETMASK, &m_original, nullptr);
      throw UsageError(std::string("cannot start the sandbox: ") + std::strerror(errno));
    }
  }
  ~SignalWait() { sigprocmask(SIG_SETMASK, &m_original, nullptr); }
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  int fd() const { return m_fd.get(); }
  const sigset_t& original() const { return m_original; }
  // The next signal waiting, or 0.
  int next() {
    signalfd_siginfo info;
    const ssize_t n = ::read(m_fd.get(), &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
  }

 private:
  sigset_t m_original;
  UniqueFd m_fd;
};

bool isUnder(const std::string& path, const std::string& folder) {
  return path == folder || folder == "/" ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// A file of the user's that the host writes (the dump, the log), made if missing and emptied:
// never through a link at its name, never a FIFO or a device (not waited on to open), and
// never in the device image (whose links the box made). Throws UsageError with one line.
UniqueFd openOutput(const std::string& path, const char* option,
                    const std::optional<std::string>& image) {
  const std::string shown = printable(path);
  if (image) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    const std::string parent = canonicalOr(absolute.parent_path().string());
    if (isUnder(parent, *image))
      throw UsageError(std::string(option) + " " + shown + " lies in the device image " +
                       printable(*image) + ": give a path outside it");
  }
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  struct stat st;
  if (fd && ::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd.reset();
    errno = ENXIO;
  }
  if (!fd) {
    const int why = errno;
    if (why == ELOOP)
      throw UsageError(std::string(option) + " " + shown + " is a link: give the file itself");
    if (why == ENXIO || why == ENODEV)
      throw UsageError(std::string(option) + " " + shown +
                       " is not a regular file (a FIFO or a device): give a file, or - for "
                       "standard output");
    if (why == EACCES || why == EPERM)
      throw UsageError(std::string(option) + " " + shown + ": permission denied");
    throw UsageError(std::string(option) + " " + shown + ": " + std::strerror(why));
  }
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw UsageError(std::string(option) + " " + shown + ": " + std::strerror(errno));
  return fd;
}

// The descriptor the dump goes to in the sandbox (an own one: closed when the run ends).
UniqueFd openDump(const Options& options, const std::optional<std::string>& image) {
  if (options.dumpFd >= 0) {
    if (::fcntl(options.dumpFd, F_GETFD) < 0)
      throw UsageError("--dump-fd " + std::to_string(options.dumpFd) + " is not open");
    return UniqueFd(::fcntl(options.dumpFd, F_DUPFD_CLOEXEC, 3));
  }
  if (!options.dump) return UniqueFd();
  if (*options.dump == "-") {
    if (!options.keys && isatty(STDOUT_FILENO))
      throw UsageError("--dump - would write over the terminal: redirect it or use --keys");
    return UniqueFd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  }
  return openOutput(*options.dump, "--dump", image);
}

UniqueFd openLog(const Options& options, const std::optional<std::string>& image) {
  if (!options.log) return UniqueFd();
  return openOutput(*options.log, "--log", image);
}

// The user's folder for the pictures, made with its parents, and the staging folder.
std::unique_ptr<ScreenshotStaging> prepareScreenshots(const Options& options,
                                                      const std::optional<std::string>& image) {
  if (!options.screenshot) return nullptr;
#if EXTRAMENU_SCREENSHOT
  const std::string target = canonicalOr(*options.screenshot);
  if (image && isUnder(target, *image))
    throw UsageError("--screenshot " + printable(*options.screenshot) +
                     " lies in the device image " + printable(*image) +
                     ": give a folder outside it");
  makeScreenshotFolder(target);
  prepareScreenshotFolder(target);
  auto staging = std::make_unique<ScreenshotStaging>(target);
  // A host that is root runs the sandbox as nobody, who writes the pictures there.
  if (::geteuid() == 0 && ::fchown(staging->fd(), nobodyId, nobodyId) != 0)
    throw UsageError(std::string("cannot prepare the screenshots' staging folder: ") +
                     std::strerror(errno));
  return staging;
#else
  throw UsageError("this build has no screenshots (built without cairo)");
#endif
}

// How many processes the out-of-memory killer has killed since the machine started.
long oomKills() {
  std::ifstream in("/proc/vmstat");
  std::string name;
  long value = 0;
  while (in >> name >> value) {
    if (name == "oom_kill") return value;
  }
  return -1;
}

// The run inside deleted the scan log it was shown: the image's goes too, if it is still the
// file that was shown.
void deleteScanLog(const SandboxFiles& files) {
  const std::string name = std::string("var/") + varScanLog;
  if (!files.scanLog() || files.varFolder() < 0) return;
  if (identityAt(files.varFolder(), varScanLog) != files.scanLog()) {
    say("the device image's " + name + " changed while it was shown: it was not deleted");
    return;
  }
  if (::unlinkat(files.varFolder(), varScanLog, 0) != 0)
    say("the device image's " + name + " cannot be deleted: " + std::strerror(errno));
}

Outcome runOutside(const Options& options) {
  // ---- what the run needs, checked here so that the errors are the host's own
  std::optional<std::string> image;
  if (options.device) {
    image = canonicalOr(*options.device);
    struct stat st;
    if (::stat(image->c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        throw UsageError("the device folder " + printable(*image) + " does not exist");
      if (errno == EACCES || errno == EPERM)
        throw UsageError("the device folder " + printable(*image) +
                         " cannot be opened: permission denied");
      throw UsageError("the device folder " + printable(*image) +
                       " cannot be opened: " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
      throw UsageError("the device image " + printable(*image) + " is not a folder");
  }
  const std::string plugin = canonicalOr(options.plugin);
  {
    struct stat st;
    if (::stat(plugin.c_str(), &st) != 0)
      throw UsageError("no plug-in at " + options.plugin + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw UsageError("the plug-in " + options.plugin + " is not a file");
  }
  const std::string localedir = canonicalOr(options.localedir);
  const std::string exe = selfExecutable();

  std::optional<UniqueFd> terminal;
  if (!options.keys) {
#if !EXTRAMENU_TERMINAL
    throw UsageError("this build has no terminal front end: give the keys with --keys");
#endif
    terminal = openUserTerminal();
  }
  const UniqueFd dump = openDump(options, image);
  const UniqueFd log = openLog(options, image);
  // The scenes go to the caller's standard output; the run inside has its own for the
  // commands' output.
  const UniqueFd scenes(options.scenes ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1);
  if (options.scenes && !scenes)
    throw UsageError(std::string("cannot pass standard output to the sandbox: ") +
                     std::strerror(errno));
  const std::unique_ptr<ScreenshotStaging> screenshots = prepareScreenshots(options, image);

  // ---- the sandbox's files
  SandboxFiles files(image);
  for (const auto& path : {exe, plugin, localedir}) files.showHostPath(path);
  if (options.initScript) files.useInitScript(*options.initScript);
  if (!files.leftOut().empty()) say("warning: " + files.leftOut());

  Pipe status = makePipe();
  Pipe diag = makePipe();
  Pipe setup = makePipe();  // bubblewrap's own messages
  InnerSetup inner;
  inner.program = exe;
  inner.plugin = plugin;
  inner.localedir = localedir;
  inner.initScript = files.hasInitScript();
  inner.statusFd = status.write.get();
  inner.diagFd = diag.write.get();
  inner.terminalFd = terminal ? terminal->get() : -1;
  inner.dumpFd = dump.get();
  inner.screenshotFd = screenshots ? screenshots->fd() : -1;
  inner.logFd = log.get();
  inner.scenesFd = scenes.get();
  inner.debugToStderr = !isatty(STDERR_FILENO);
  if (files.procLinks()) inner.procLinks = initialPidLinks;

  const char* callerPath = std::getenv("PATH");
  std::string path = callerPath && *callerPath ? callerPath : defaultPath;
  if (files.hasDeviceBin()) path = std::string(sandboxDeviceBin) + ":" + path;

  BubblewrapStart start;
  start.options = files.options();
  for (const auto& part : {isolationOptions(), environmentOptions(path)})
    start.options.insert(start.options.end(), part.begin(), part.end());
  start.command = innerCommand(options, inner);
  start.inherited = files.descriptors();
  if (::geteuid() == 0) {
    start.runAsUid = nobodyId;
    start.runAsGid = nobodyId;
  }
  for (const int fd : {inner.statusFd, inner.diagFd, inner.terminalFd, inner.dumpFd,
                       inner.screenshotFd, inner.logFd, inner.scenesFd}) {
    if (fd >= 0) start.inherited.push_back(fd);
  }
  start.stderrFd = setup.write.get();
#if EXTRAMENU_SECCOMP
  const UniqueFd filter = sandboxSeccompFilter();
  start.options.insert(start.options.end(), {"--seccomp", std::to_string(filter.get())});
  start.inherited.push_back(filter.get());
#else
  throw UsageError(
      "this build has no system call filter (built without libseccomp), so no "
      "sandbox: --real-kills runs without it");
#endif
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than any limit.
  start.maxAddressSpace = sandboxAddressSpace;
#endif

  std::optional<TerminalGuard> guard;
  if (terminal) guard.emplace(terminal->get());
  std::signal(SIGPIPE, SIG_IGN);
  SignalWait signals;
  start.mask = signals.original();

  // ---- the run
  using Clock = std::chrono::steady_clock;
  Bubblewrap bwrap(start);
  // Only the run inside holds these now.
  status.write.reset();
  diag.write.reset();
  setup.write.reset();
  const auto startedAt = Clock::now();
  const pid_t init = bwrap.readInitPid(initReportMs);
  const UniqueFd initFd = openPidFd(init);
  UniqueFd innerFd;

  bool started = false, taken = false, released = false, timedOut = false;
  // The run said it ended (else its status is the plug-in's own exit), the user's scan log
  // was deleted in it, it did not end when asked and was ended.
  bool endedItself = false, scanLogDeleted = false, endedAfterAsking = false;
  const long oomKillsBefore = oomKills();
  int forwarded = 0;
  std::string setupMessage;
  LineReader statusLines, diagLines, setupLines;
  bool statusOpen = true, diagOpen = true, setupOpen = true;
  auto readStatus = [&] {
    statusOpen = statusLines.readAvailable(status.read.get(), [&](const std::string& word) {
      if (word == report::started && !started) {
        started = true;
        innerFd = openPidFd(firstChild(init));
      } else if (word == report::terminalTaken) {
        taken = true;
        released = false;
      } else if (word == report::terminalReleased) {
        released = true;
      } else if (word == report::ended) {
        endedItself = true;
      } else if (word == report::scanLogDeleted) {
        scanLogDeleted = true;
      }
    });
  };
  auto readDiag = [&] {
    diagOpen = diagLines.readAvailable(diag.read.get(), [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
    });
  };
  auto readSetup = [&] {
    // Kept for a set-up failure only; later the sandbox's first process holds this pipe, and
    // what reaches it then is no message of bubblewrap's.
    setupOpen = setupLines.readAvailable(setup.read.get(), [&](const std::string& line) {
      if (!started && setupMessage.size() < maxSetupMessage && !line.empty())
        setupMessage += (setupMessage.empty() ? "" : "; ") + line;
    });
  };
  auto endSandbox = [&] {
    if (!signalPidFd(initFd.get(), SIGKILL)) ::kill(bwrap.pid(), SIGKILL);
  };

  const auto deadline = startedAt + std::chrono::seconds(options.timeoutSeconds);
  std::optional<Clock::time_point> endBy, askedToEndBy;
  int wstatus = 0;
  for (bool running = true; running;) {
    int timeoutMs = -1;
    const auto now = Clock::now();
    auto until = [&](Clock::time_point t) {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1));
    };
    if (endBy) {
      timeoutMs = until(*endBy);
    } else if (askedToEndBy) {
      timeoutMs =
          options.keys ? std::min(until(*askedToEndBy), until(deadline)) : until(*askedToEndBy);
    } else if (options.keys) {
      timeoutMs = until(deadline);
    }
    pollfd fds[4] = {{signals.fd(), POLLIN, 0},
                     {statusOpen ? status.read.get() : -1, POLLIN, 0},
                     {diagOpen ? diag.read.get() : -1, POLLIN, 0},
                     {setupOpen ? setup.read.get() : -1, POLLIN, 0}};
    if (::poll(fds, 4, timeoutMs) < 0 && errno != EINTR) {
      // Nothing more can be waited for: the sandbox goes.
      endSandbox();
      ::waitpid(bwrap.pid(), &wstatus, 0);
      break;
    }
    if (fds[1].revents) readStatus();
    if (fds[2].revents) readDiag();
    if (fds[3].revents) readSetup();
    for (int sig; (sig = signals.next()) != 0;) {
      if (sig == SIGCHLD) {
        if (::waitpid(bwrap.pid(), &wstatus, WNOHANG) == bwrap.pid()) running = false;
        continue;
      }
      if (started && !innerFd) innerFd = openPidFd(firstChild(init));
      const bool ending = contains(std::begin(endingSignals), std::end(endingSignals), sig);
      if (innerFd) {
        signalPidFd(innerFd.get(), sig);
        // A stopped run gets it too, and has a second to end.
        if (ending) {
          signalPidFd(innerFd.get(), SIGCONT);
          if (!askedToEndBy) askedToEndBy = Clock::now() + std::chrono::milliseconds(askedEndMs);
        }
      } else if (sig != SIGWINCH) {
        // Not started yet: bubblewrap goes, and the sandbox with it.
        ::kill(bwrap.pid(), sig);
      }
      if (sig != SIGWINCH) forwarded = sig;
    }
    if (!running) break;
    if (!endBy && askedToEndBy && Clock::now() >= *askedToEndBy) {
      endedAfterAsking = true;
      endSandbox();
      endBy = Clock::now() + std::chrono::milliseconds(endGraceMs);
    } else if (endBy && Clock::now() >= *endBy) {
      // The sandbox's first process did not take the rest with it: bubblewrap goes too.
      ::kill(bwrap.pid(), SIGKILL);
      endBy = Clock::now() + std::chrono::milliseconds(endGraceMs);
    } else if (!endBy && options.keys && Clock::now() >= deadline) {
      timedOut = true;
      endSandbox();
      endBy = Clock::now() + std::chrono::milliseconds(endGraceMs);
    }
  }
  readStatus();
  readDiag();
  readSetup();

  // ---- after the run, however it ended
  if (guard) guard->restore(taken && !released);
  if (screenshots) screenshots->deliver();

  if (scanLogDeleted) deleteScanLog(files);
  if (endedAfterAsking) {
    say("the run did not end within a second of " + signalText(forwarded) +
        ": the sandbox was ended");
    return {statusSignalBase + forwarded, forwarded};
  }
  if (timedOut) {
    say("the run did not end within " + std::to_string(options.timeoutSeconds) +
        " seconds (--timeout): the sandbox was ended");
    return {statusTimeout, 0};
  }
  if (WIFSIGNALED(wstatus)) return endedBySignal(WTERMSIG(wstatus), "the sandbox");
  const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : statusUsage;
  if (started && code == statusSignalBase + SIGKILL && forwarded != SIGKILL &&
      oomKills() > oomKillsBefore) {
    say("the run was killed by the out-of-memory killer (the machine ran out of memory)");
    return {code, 0};
  }
  if (!started) {
    if (forwarded) return {statusSignalBase + forwarded, forwarded};
    say("the sandbox could not be set up: " +
        (setupMessage.empty() ? "bubblewrap ended with status " + std::to_string(code)
                              : setupMessage));
    return {statusUsage, 0};
  }
  // bubblewrap reports a run that signal N ended as 128 + N.
  if (code > statusSignalBase && code < statusSignalBase + NSIG)
    return endedBySignal(code - statusSignalBase, "the run");
  if (!endedItself)
    say("the plug-in ended the run itself, with exit status " + std::to_string(code));
  return {code, 0};
}

}  // namespace

int runSandboxed(const Options& options) {
  const Outcome outcome = runOutside(options);
  if (outcome.endBySignal) endLikeSignal(outcome.endBySignal);
  return outcome.status;
}

bool runInitScript(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string shell = "/bin/sh";
  std::string file = script;
  char* argv[] = {shell.data(), file.data(), nullptr};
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
               WIFEXITED(status) ? WEXITSTATUS(status) : statusSignalBase + WTERMSIG(status));
  return false;
}

}  // namespace host
