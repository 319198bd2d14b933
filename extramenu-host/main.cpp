// extramenu-host: loads a plug-in, calls its plugin_exec on this (the GUI) thread and shows
// its windows in the terminal, or feeds it a key script headless. Unless --real-kills is
// given this is done in a sandbox: the host starts itself again inside it (sandbox.h), and
// that run inside is the one that loads the plug-in. The exit statuses are in status.h.
#include <dlfcn.h>
#include <fcntl.h>
#include <libintl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "childoutput.h"
#include "eskin.h"
#include "eventlog.h"
#include "fd.h"
#include "innercommand.h"
#include "options.h"
#include "plugin.h"
#include "printable.h"
#include "proclinks.h"
#include "runtime.h"
#include "sandbox.h"
#include "scenetext.h"
#if EXTRAMENU_SCREENSHOT
#include "screenshot.h"
#endif
#include "scriptkeys.h"
#include "shotstaging.h"
#include "status.h"
#include "termguard.h"
#if EXTRAMENU_TERMINAL
#include "terminal.h"
#else
namespace host {
// Built without the terminal front end: only headless runs.
class Terminal : public toolkit::KeySource {
 public:
  static std::unique_ptr<Terminal> open(EventLog&, int, std::string& error) {
    error = "this build has no terminal front end: give the keys with --keys";
    return nullptr;
  }
  int nextKey(eWidget&, int) override { return rcExit; }
  void debugLine(std::string_view) {}
  void childOutput(std::string_view) {}
  void close() {}
};
}  // namespace host
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr char programName[] = "extramenu-host";
constexpr char entryPoint[] = "plugin_exec";
constexpr char devNull[] = "/dev/null";
// The scan log's path in the sandbox.
constexpr char scanLog[] = "/var/scaning.log";

// Where the host's own messages go once standard error carries the commands' output, for the
// last words of a run that cannot go on (async-signal-safe writes only).
int g_diagFd = STDERR_FILENO;
// The terminal of a run without the sandbox, given back by those last words.
host::Terminal* g_terminal = nullptr;
// Where the run inside reports to the host outside, or -1.
int g_statusFd = -1;

// The run inside tells the host outside that it ends by itself, with its status.
int ending(int status) {
  host::sendReport(g_statusFd, host::report::ended);
  return status;
}

// One line of the host's own; what in it came from outside (a name from the image, a path)
// cannot steer the terminal.
void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName, host::printable(message).c_str());
}

void writeRaw(const char* text) {
  if (::write(g_diagFd, text, std::strlen(text)) < 0) {
    // Nowhere left to say it.
  }
}

// std::terminate (an exception thrown where none may be, as by a destructor that runs out of
// memory): one line and the plug-in's failure status instead of an abort. Allocates nothing.
[[noreturn]] void onTerminate() {
  const char* what = "an exception that could not be handled";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  if (g_terminal) g_terminal->close();
  writeRaw(programName);
  writeRaw(": the plug-in failed: ");
  writeRaw(what);
  writeRaw("\n");
  if (g_statusFd >= 0 && ::write(g_statusFd, "ended\n", 6) < 0) {
    // The host outside is gone.
  }
  _exit(host::statusPluginFailed);
}

// Every descriptor but 0, 1 and 2 that this process was started with becomes close-on-exec:
// what the host passes on, it passes on by name.
void closeInheritedOnExec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The plug-in's entry point, or UsageError.
PluginExecFunction loadPlugin(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw host::UsageError("no plug-in at " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw host::UsageError("the plug-in " + path + " is not a file");
  // A name without a slash would be searched in the library path, not taken as this file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Every toolkit reference is resolved now, against this program, as the device does.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    throw host::UsageError("cannot load the plug-in " + path + ": " +
                           (why ? why : "unknown error"));
  }
  ::dlerror();
  void* symbol = ::dlsym(library, entryPoint);
  if (!symbol) throw host::UsageError("the plug-in " + path + " has no " + entryPoint);
  PluginExecFunction exec = nullptr;
  static_assert(sizeof exec == sizeof symbol, "a function pointer fits a data pointer");
  std::memcpy(&exec, &symbol, sizeof exec);
  return exec;
}

// The descriptor the dump goes to (-1 for none) in a run without the sandbox; the run inside
// gets it from the host outside.
int openDump(const host::Options& options) {
  if (options.dumpFd >= 0) {
    if (::fcntl(options.dumpFd, F_GETFD) < 0)
      throw host::UsageError("--dump-fd " + std::to_string(options.dumpFd) + " is not open");
    return options.dumpFd;
  }
  if (!options.dump) return -1;
  if (*options.dump == "-") {
    if (!options.keys && isatty(STDOUT_FILENO))
      throw host::UsageError("--dump - would write over the terminal: redirect it or use --keys");
    // A copy: descriptor 1 is about to carry the commands' output.
    return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  const int fd = ::open(options.dump->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw host::UsageError("cannot write the dump to " + *options.dump + ": " +
                           std::strerror(errno));
  return fd;
}

// Ends a headless run without the sandbox that has not ended within its time limit; the run
// inside the sandbox is ended by the host outside instead.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : m_thread([this, seconds] { watch(seconds); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(int seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) return;
    std::fprintf(stderr, "%s: the run did not end within %d seconds (--timeout)\n", programName,
                 seconds);
    _exit(host::statusTimeout);
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_thread;
};

// Keeps the links that stand in for the sandbox's /proc ahead of its newest process before
// each wait, so that a ps run for the next key lists itself and everything before it.
class ProcLinkKeeper : public toolkit::KeySource {
 public:
  ProcLinkKeeper(int dirFd, long linked) : m_dirFd(dirFd), m_linked(linked) {}
  // tid is a thread of this process: no process of its own in the list.
  void hideThread(pid_t tid) {
    if (m_dirFd < 0) return;
    m_threads.push_back(tid);
    host::unlinkThread(m_dirFd, tid);
  }
  void keepAhead() {
    if (m_dirFd >= 0) m_linked = host::extendPidLinks(m_dirFd, m_linked, m_threads);
  }
  toolkit::KeySource* wrap(toolkit::KeySource* inner) {
    m_inner = inner;
    return m_dirFd >= 0 ? this : inner;
  }
  int nextKey(eWidget& window, int depth) override {
    keepAhead();
    return m_inner ? m_inner->nextKey(window, depth) : rcExit;
  }

 private:
  int m_dirFd;
  long m_linked;
  std::vector<long> m_threads;
  toolkit::KeySource* m_inner = nullptr;
};

// Runs the plug-in in this process: inside the sandbox, or without one (--real-kills).
int runHere(const host::Options& options) {
  const host::InnerRun& inner = options.inner;
  // ---- this host's own descriptors, before the commands' output takes 1 and 2
  g_diagFd = inner.active ? inner.diagFd : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (std::FILE* diag = g_diagFd >= 0 ? ::fdopen(g_diagFd, "w") : nullptr) {
    std::setvbuf(diag, nullptr, _IONBF, 0);
    stderr = diag;
  }
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(g_diagFd)));
#endif
  if (inner.active) {
    const rlimit processes{host::sandboxProcesses, host::sandboxProcesses};
    if (::setrlimit(RLIMIT_NPROC, &processes) != 0)
      throw host::UsageError(std::string("cannot limit the sandbox's processes: ") +
                             std::strerror(errno));
    host::sendReport(inner.statusFd, host::report::started);
  }
  // The sandbox's /var/scaning.log is a link to the image's log, bound read-only: once the
  // plug-in has deleted the link, the host outside deletes the log.
  struct ScanLogWatch {
    explicit ScanLogWatch(int statusFd) : fd(statusFd), linked(fd >= 0 && isLink()) {}
    ~ScanLogWatch() {
      struct stat st;
      if (linked && ::lstat(scanLog, &st) != 0 && errno == ENOENT)
        host::sendReport(fd, host::report::scanLogDeleted);
    }
    static bool isLink() {
      struct stat st;
      return ::lstat(scanLog, &st) == 0 && S_ISLNK(st.st_mode);
    }
    int fd;
    bool linked;
  } scanLogWatch(inner.active ? inner.statusFd : -1);

  host::UniqueFd ownTerminal;
  int terminalFd = inner.terminalFd;
  if (!options.keys && !inner.active) {
    ownTerminal = host::openUserTerminal();
    terminalFd = ownTerminal.get();
  }
  // Nothing the plug-in starts reads the user's terminal.
  if (const int null = ::open(devNull, O_RDONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  const int dumpFd = inner.active ? options.dumpFd : openDump(options);
  host::UniqueFd ownLog;
  int logFd = inner.logFd;
  if (!inner.active && options.log) {
    ownLog.reset(
        ::open(options.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644));
    if (!ownLog)
      throw host::UsageError("cannot write the log to " + *options.log + ": " +
                             std::strerror(errno));
    logFd = ownLog.get();
  }
  // The scenes of --scenes: on the descriptor from outside, or on this standard output, taken
  // before it carries the commands' output.
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> scenesOut;
  if (options.scenes || inner.scenesFd >= 0) {
    const int fd =
        inner.scenesFd >= 0 ? inner.scenesFd : ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    scenesOut.reset(fd >= 0 ? ::fdopen(fd, "w") : nullptr);
    if (!scenesOut)
      throw host::UsageError("cannot write the scenes: " + std::string(std::strerror(errno)));
  }
  // A log that cannot be written (a full disk) is said once, and written no more.
  auto logOpen = std::make_shared<bool>(logFd >= 0);
  auto toLog = [logFd, logOpen](std::string_view line) {
    if (!*logOpen || host::writeAll(logFd, std::string(line) + "\n")) return;
    *logOpen = false;
    fail(std::string("the log cannot be written (") + std::strerror(errno) +
         "); no more lines go to it");
  };
  // Headless, the commands' lines go to stderr (and the log); in the terminal, to its status
  // row (and the log), the last one before the terminal is up kept for it.
  std::string lastLine;
  host::ChildOutput output([&, headless = options.keys.has_value()](std::string_view line) {
    toLog(line);
    if (headless) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    } else {
      lastLine = std::string(line);
    }
  });
  std::unique_ptr<Watchdog> watchdog;
  if (options.keys && !inner.active) watchdog = std::make_unique<Watchdog>(options.timeoutSeconds);

  // The plug-in looks its texts up in the current text domain.
  bindtextdomain(EXTRAMENU_TEXTDOMAIN, options.localedir.c_str());
  bind_textdomain_codeset(EXTRAMENU_TEXTDOMAIN, "UTF-8");
  textdomain(EXTRAMENU_TEXTDOMAIN);
  toolkit::bindTextDomain(options.localedir);
  for (const auto& [key, value] : options.skin) eSkin::getActive()->setValue(key, value);
  host::EventLog log(dumpFd);

#if EXTRAMENU_SCREENSHOT
  // Set up (folder and font) before anything runs, so that a failure is the host's own.
  std::unique_ptr<host::ScreenshotKeys> screenshots;
  if (inner.screenshotFd >= 0) {
    screenshots = std::make_unique<host::ScreenshotKeys>(inner.screenshotFd);
  } else if (options.screenshot) {
    host::makeScreenshotFolder(*options.screenshot);
    screenshots = std::make_unique<host::ScreenshotKeys>(*options.screenshot);
  }
#endif

  host::UniqueFd procLinksDir;
  if (inner.procLinks > 0) procLinksDir = host::makeProcLinks(inner.procLinks);
  ProcLinkKeeper procLinks(procLinksDir.get(), inner.procLinks);
  procLinks.hideThread(output.threadId());
  if (options.initScript) host::runInitScript(*options.initScript);
  procLinks.keepAhead();
  const PluginExecFunction pluginExec = loadPlugin(options.plugin);

  std::unique_ptr<host::Terminal> terminal;
  std::unique_ptr<host::ScriptKeys> script;
  std::unique_ptr<host::SceneKeys> scenes;
  // Unhooked before the key sources and the log they use go.
  struct Hooks {
    ~Hooks() {
      toolkit::setKeySource(nullptr);
      toolkit::setDebugSink(nullptr);
    }
  } hooks;
  toolkit::KeySource* keys = nullptr;
  if (options.keys) {
    script = std::make_unique<host::ScriptKeys>(*options.keys, log);
    keys = script.get();
    toolkit::setDebugSink([&log](std::string_view line) {
      if (log.enabled()) {
        log.debug(line);
      } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      }
    });
  } else {
    std::string error;
    terminal = host::Terminal::open(log, terminalFd, error);
    if (!terminal) throw host::UsageError(error);
    g_terminal = terminal.get();
    if (inner.active) host::sendReport(inner.statusFd, host::report::terminalTaken);
    host::Terminal* shown = terminal.get();
    output.setSink([toLog, shown](std::string_view line) {
      toLog(line);
      shown->childOutput(line);
    });
    if (!lastLine.empty()) terminal->childOutput(lastLine);
    keys = terminal.get();
    const bool stderrFree = inner.active ? inner.debugToStderr : !isatty(g_diagFd);
    toolkit::setDebugSink([&log, shown, stderrFree](std::string_view line) {
      log.debug(line);
      shown->debugLine(line);
      if (stderrFree) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
#if EXTRAMENU_SCREENSHOT
  // Each wait is pictured, then the key comes from the script or the terminal.
  if (screenshots) keys = screenshots->wrap(keys);
#endif
  // Each wait's scene, then the key from the sources above.
  if (scenesOut) {
    scenes = std::make_unique<host::SceneKeys>(scenesOut.get());
    keys = scenes->wrap(keys);
  }
  toolkit::setKeySource(procLinks.wrap(keys));

  // The terminal given back, and the host outside told so.
  auto closeTerminal = [&] {
    if (!terminal) return;
    output.setSink(toLog);
    terminal->close();
    g_terminal = nullptr;
    if (inner.active) host::sendReport(inner.statusFd, host::report::terminalReleased);
  };
  int result = 0;
  try {
    result = pluginExec(nullptr);
  } catch (const std::bad_alloc&) {
    closeTerminal();
    fail("the plug-in failed: out of memory");
    return host::statusPluginFailed;
  } catch (const std::exception& e) {
    closeTerminal();
    fail(std::string("the plug-in failed: ") + e.what());
    return host::statusPluginFailed;
  } catch (...) {
    closeTerminal();
    fail("the plug-in failed with an exception");
    return host::statusPluginFailed;
  }
  closeTerminal();
  log.result(result);
  output.stop(g_diagFd);
  return host::statusOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: what this process starts cannot reach its descriptors or memory
  // (/proc/PID/fd, /proc/PID/mem), and inherits none of its descriptors but 0, 1 and 2.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  closeInheritedOnExec();
  std::set_terminate(onTerminate);
  std::setlocale(LC_ALL, "");
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const host::Options options =
        host::parseOptions(args, EXTRAMENU_DEFAULT_PLUGIN, EXTRAMENU_LOCALEDIR);
    if (options.help) {
      std::fputs(host::usageText(programName).c_str(), stdout);
      return host::statusOk;
    }
    if (!options.inner.active && !options.realKills) return host::runSandboxed(options);
    if (options.inner.active) g_statusFd = options.inner.statusFd;
    return ending(runHere(options));
  } catch (const host::UsageError& e) {
    fail(e.what());
    return ending(host::statusUsage);
  } catch (const std::bad_alloc&) {
    writeRaw(programName);
    writeRaw(": out of memory\n");
    return ending(host::statusPluginFailed);
  } catch (const std::exception& e) {
    fail(e.what());
    return ending(host::statusUsage);
  }
}
