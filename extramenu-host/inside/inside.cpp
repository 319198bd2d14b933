#include "inside.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "childoutput.h"
#include "eskin.h"
#include "eventlog.h"
#include "fd.h"
#include "frames.h"
#include "language.h"
#include "plugin.h"
#include "proclinks.h"
#include "report.h"
#include "runtime.h"
#include "scene.h"
#include "status.h"

extern char** environ;

namespace host {

namespace {

constexpr char entryPoint[] = "plugin_exec";
// The scan log's path in the sandbox.
constexpr char scanLog[] = "/var/scaning.log";
// How many processes the run inside and what it starts may have at once (its threads and the
// box's commands).
constexpr rlim_t sandboxProcesses = 64;

bool isLink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}
constexpr char devNull[] = "/dev/null";

// The stream to the host outside, for warn() and the last words of a run that cannot go on.
frames::Writer* g_events = nullptr;

void warnOutside(std::string_view message) {
  if (g_events) g_events->send(frames::Kind::warn, message);
}

// std::terminate (an exception thrown where none may be, as by a destructor that runs out of
// memory): one line and the plug-in's failure status instead of an abort.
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
  // Without allocating: the header and the two parts of the line, written whole.
  static constexpr char prefix[] = "the plug-in failed: ";
  if (g_events) {
    char head[32];
    const std::size_t length = sizeof prefix - 1 + std::strlen(what);
    const int n = std::snprintf(head, sizeof head, "warn %zu\n", length);
    iovec parts[] = {{head, n > 0 ? static_cast<std::size_t>(n) : 0},
                     {const_cast<char*>(prefix), sizeof prefix - 1},
                     {const_cast<char*>(what), std::strlen(what)}};
    if (n > 0) writeAllParts(g_events->fd(), parts, 3);
  }
  _exit(statusPluginFailed);
}

// The plug-in's entry point, or StartError.
PluginExecFunction loadPlugin(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw StartError("no plug-in at " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw StartError("the plug-in " + path + " is not a file");
  // A name without a slash would be searched in the library path, not taken as this file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Every toolkit reference is resolved now, against this program, as the device does.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    throw StartError("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  ::dlerror();
  void* symbol = ::dlsym(library, entryPoint);
  if (!symbol) throw StartError("the plug-in " + path + " has no " + entryPoint);
  PluginExecFunction exec = nullptr;
  static_assert(sizeof exec == sizeof symbol, "a function pointer fits a data pointer");
  std::memcpy(&exec, &symbol, sizeof exec);
  return exec;
}

// Runs script with /bin/sh (standard input from /dev/null, its output where the commands'
// goes) and waits for it; its background children keep running. A failure is a warning.
void runInitScript(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, devNull, O_RDONLY, 0);
  std::string shell = "/bin/sh";
  std::string file = script;
  char* argv[] = {shell.data(), file.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return warn("cannot run " + script + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  warn("warning: " + script + " ended with status " +
       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                        : statusSignalBase + WTERMSIG(status)));
}

std::string idOf(const void* window) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

// The one wait loop: at each wait the dump's event, the stand-in /proc kept ahead, the scene
// composed once and sent, then the keys from the host outside.
class Waits : public toolkit::KeySource {
 public:
  Waits(frames::Writer& events, EventLog& log, const InsideOptions& options, int procDir)
      : m_events(events),
        m_log(log),
        m_procDir(procDir),
        m_linked(options.procLinks),
        m_keysFd(options.keysFd) {}

  // tid is a thread of this process: no process of its own in the list.
  void hideThread(pid_t tid) {
    if (m_procDir < 0) return;
    m_threads.push_back(tid);
    unlinkThread(m_procDir, tid);
  }
  // Keeps the links that stand in for the sandbox's /proc ahead of its newest process, so
  // that a ps run for the next key lists itself and everything before it.
  void keepAhead() {
    if (m_procDir >= 0) m_linked = extendPidLinks(m_procDir, m_linked, m_threads);
  }

  int nextKey(eWidget& window, int depth) override {
    m_log.wait(window, depth);
    keepAhead();
    sendScene(window, depth, false);
    for (;;) {
      const std::string line = readKeyLine();
      if (line.rfind(frames::keyCommand, 0) == 0) {
        const auto key = toolkit::keyFromName(line.substr(frames::keyCommand.size()));
        if (!key) exitWith(statusUsage, "the host sent an unknown key: " + line);
        m_log.key(*key);
        return *key;
      }
      if (line == frames::firstCommand || line == frames::lastCommand) {
        if (toolkit::moveToEnd(window, line == frames::lastCommand)) sendScene(window, depth, true);
        continue;
      }
      exitWith(statusUsage, "the host sent no key: " + line);
    }
  }

 private:
  void sendScene(const eWidget& window, int depth, bool again) {
    nlohmann::json frame = {{"depth", depth},
                            {"type", toolkit::typeName(window)},
                            {"window", idOf(&window)},
                            {"again", again},
                            {"scene", toolkit::toJson(toolkit::compose(window))}};
    m_events.send(frames::Kind::scene,
                  frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // One line from the host outside; its end (the host gone) ends the run.
  std::string readKeyLine() {
    std::string line;
    for (char c; line.size() <= frames::maxKeyLine;) {
      const ssize_t n = ::read(m_keysFd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) exitWith(statusUsage, "");
      if (c == '\n') return line;
      line += c;
    }
    exitWith(statusUsage, "the host sent a key line that is too long");
  }

  frames::Writer& m_events;
  EventLog& m_log;
  int m_procDir;
  long m_linked;
  int m_keysFd;
  std::vector<long> m_threads;
};

// Unhooks the toolkit from the run's key source and debug sink before they go.
struct ToolkitHooks {
  ToolkitHooks(toolkit::KeySource& keys, std::function<void(std::string_view)> debug) {
    toolkit::setKeySource(&keys);
    toolkit::setDebugSink(std::move(debug));
  }
  ~ToolkitHooks() {
    toolkit::setKeySource(nullptr);
    toolkit::setDebugSink(nullptr);
  }
  ToolkitHooks(const ToolkitHooks&) = delete;
  ToolkitHooks& operator=(const ToolkitHooks&) = delete;
};

int callPlugin(PluginExecFunction pluginExec, EventLog& log) {
  try {
    log.result(pluginExec(nullptr));
    return statusOk;
  } catch (const std::bad_alloc&) {
    warn("the plug-in failed: out of memory");
  } catch (const std::exception& e) {
    warn(std::string("the plug-in failed: ") + e.what());
  } catch (...) {
    warn("the plug-in failed with an exception");
  }
  return statusPluginFailed;
}

}  // namespace

int runInside(const InsideOptions& options) {
  static frames::Writer events(options.eventsFd);
  g_events = &events;
  setWarnSink(warnOutside);
  std::set_terminate(onTerminate);
  if (options.sandboxed) {
    // Set here, in the sandbox's user namespace: set before it was made, the limit would count
    // every process of the caller's (or of nobody's) on the machine.
    const rlimit processes{sandboxProcesses, sandboxProcesses};
    if (::setrlimit(RLIMIT_NPROC, &processes) != 0)
      throw StartError(std::string("cannot limit the sandbox's processes: ") +
                       std::strerror(errno));
  }
  events.send(frames::Kind::started, "");
  // The sandbox's /var/scaning.log is a link to the image's log, bound read-only: once the
  // plug-in has deleted the link, the host outside deletes the log.
  const bool scanLogLinked = options.sandboxed && isLink(scanLog);
  // Nothing the plug-in starts reads from the host outside.
  if (const int null = ::open(devNull, O_RDONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // The descriptor the host's own last words (a sanitizer's report) go to, before the
  // commands' output takes 1 and 2.
  const int ownStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ChildOutput output([](std::string_view line) { events.send(frames::Kind::output, line); });

  // The locale from the environment, or the language that --lang chose (a locale that the
  // machine lacks is the host outside's to tell).
  setUpLanguage(options.lang);
  // The plug-in looks its texts up in the current text domain.
  bindtextdomain(EXTRAMENU_TEXTDOMAIN, options.localedir.c_str());
  bind_textdomain_codeset(EXTRAMENU_TEXTDOMAIN, "UTF-8");
  textdomain(EXTRAMENU_TEXTDOMAIN);
  toolkit::bindTextDomain(options.localedir);
  for (const auto& [key, value] : options.skin) eSkin::getActive()->setValue(key, value);
  EventLog log(options.dumpEvents ? EventLog::Sink([](std::string_view bytes) {
    return events.send(frames::Kind::dump, bytes);
  })
                                  : EventLog::Sink());

  const UniqueFd procDir = options.procLinks > 0 ? makeProcLinks(options.procLinks) : UniqueFd();
  Waits waits(events, log, options, procDir.get());
  waits.hideThread(output.threadId());
  if (options.initScript) runInitScript(*options.initScript);
  waits.keepAhead();
  const PluginExecFunction pluginExec = loadPlugin(options.plugin);
  int status = statusOk;
  {
    const ToolkitHooks hooks(waits, [&log](std::string_view line) {
      log.debug(line);
      const auto& loops = toolkit::modalStack();
      events.send(frames::Kind::debug,
                  idOf(loops.empty() ? nullptr : loops.back()) + " " + std::string(line));
    });
    status = callPlugin(pluginExec, log);
  }
  struct stat st;
  if (scanLogLinked && ::lstat(scanLog, &st) != 0 && errno == ENOENT)
    events.send(frames::Kind::scanLogDeleted, "");
  output.stop(ownStderr);
  events.send(frames::Kind::ended, std::to_string(status));
  return status;
}

int runInsideCommand(const std::vector<std::string>& args) {
  try {
    return runInside(InsideOptions::parse(args));
  } catch (const StartError& e) {
    exitWith(statusUsage, e.what());
  } catch (const std::bad_alloc&) {
    exitWith(statusPluginFailed, "out of memory");
  } catch (const std::exception& e) {
    exitWith(statusUsage, e.what());
  }
}

}  // namespace host
