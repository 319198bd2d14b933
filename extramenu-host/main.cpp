// extramenu-host: loads a plug-in, calls its plugin_exec on this (the GUI) thread and shows
// its windows in the terminal, or feeds it a key script headless, optionally inside a device
// sandbox. The exit statuses are in status.h.
#include <dlfcn.h>
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "eskin.h"
#include "eventlog.h"
#include "options.h"
#include "plugin.h"
#include "runtime.h"
#include "sandbox.h"
#include "scenetext.h"
#if EXTRAMENU_SCREENSHOT
#include "screenshot.h"
#endif
#include "scriptkeys.h"
#include "status.h"
#if EXTRAMENU_TERMINAL
#include "terminal.h"
#else
namespace host {
// Built without the terminal front end: only headless runs.
class Terminal : public toolkit::KeySource {
 public:
  static std::unique_ptr<Terminal> open(EventLog&, std::string& error) {
    error = "this build has no terminal front end: give the keys with --keys";
    return nullptr;
  }
  int nextKey(eWidget&, int) override { return rcExit; }
  void debugLine(std::string_view) {}
  void close() {}
};
}  // namespace host
#endif

namespace {

constexpr char programName[] = "extramenu-host";
constexpr char entryPoint[] = "plugin_exec";
// Set for the sandboxed run, whose command line the sandbox makes, when --scenes is given.
constexpr char scenesVariable[] = "EXTRAMENU_SCENES";

void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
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
    throw host::UsageError("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  ::dlerror();
  void* symbol = ::dlsym(library, entryPoint);
  if (!symbol) throw host::UsageError("the plug-in " + path + " has no " + entryPoint);
  PluginExecFunction exec = nullptr;
  static_assert(sizeof exec == sizeof symbol, "a function pointer fits a data pointer");
  std::memcpy(&exec, &symbol, sizeof exec);
  return exec;
}

// The descriptor the dump goes to (-1 for none).
int openDump(const host::Options& options) {
  if (options.dumpFd >= 0) {
    if (::fcntl(options.dumpFd, F_GETFD) < 0)
      throw host::UsageError("--dump-fd " + std::to_string(options.dumpFd) + " is not open");
    return options.dumpFd;
  }
  if (!options.dump) return -1;
  if (*options.dump == "-") return STDOUT_FILENO;
  const int fd = ::open(options.dump->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw host::UsageError("cannot write the dump to " + *options.dump + ": " + std::strerror(errno));
  return fd;
}

int run(const host::Options& options) {
  // Inside the device sandbox: tell the host outside that the sandbox is up.
  if (options.readyFd >= 0) {
    const char ready = 1;
    if (::write(options.readyFd, &ready, 1) != 1) {
      // The outside only loses its set-up check; the run goes on.
    }
    ::close(options.readyFd);
  }

  // The plug-in looks its texts up in the current text domain.
  bindtextdomain(EXTRAMENU_TEXTDOMAIN, options.localedir.c_str());
  bind_textdomain_codeset(EXTRAMENU_TEXTDOMAIN, "UTF-8");
  textdomain(EXTRAMENU_TEXTDOMAIN);
  toolkit::bindTextDomain(options.localedir);
  for (const auto& [key, value] : options.skin) eSkin::getActive()->setValue(key, value);

  const int dumpFd = openDump(options);
  // The box's services and the shell commands the plug-in runs do not get the dump.
  if (dumpFd > STDERR_FILENO) ::fcntl(dumpFd, F_SETFD, FD_CLOEXEC);
  host::EventLog log(dumpFd);
  if (!options.keys && !isatty(STDIN_FILENO))
    throw host::UsageError("standard input is not a terminal: give the keys with --keys");
  if (!options.keys && dumpFd == STDOUT_FILENO && isatty(STDOUT_FILENO))
    throw host::UsageError("--dump - would write over the terminal: redirect it or use --keys");

#if EXTRAMENU_SCREENSHOT
  // Set up (folder and font) before anything runs, so that a failure is the host's own.
  std::unique_ptr<host::ScreenshotKeys> screenshots;
  if (options.screenshot) screenshots = std::make_unique<host::ScreenshotKeys>(*options.screenshot);
#endif

  if (options.initScript) host::runInitScript(*options.initScript);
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
  if (options.keys) {
    script = std::make_unique<host::ScriptKeys>(*options.keys, log);
    toolkit::setKeySource(script.get());
    toolkit::setDebugSink([&log](std::string_view line) {
      if (log.enabled()) {
        log.debug(line);
      } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      }
    });
  } else {
    std::string error;
    terminal = host::Terminal::open(log, error);
    if (!terminal) throw host::UsageError(error);
    toolkit::setKeySource(terminal.get());
    const bool stderrFree = !isatty(STDERR_FILENO);
    toolkit::setDebugSink([&log, &terminal, stderrFree](std::string_view line) {
      log.debug(line);
      if (terminal) terminal->debugLine(line);
      if (stderrFree) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
#if EXTRAMENU_SCREENSHOT
  // Each wait is pictured, then the key comes from the script or the terminal.
  if (screenshots) {
    toolkit::setKeySource(screenshots->wrap(script ? static_cast<toolkit::KeySource*>(script.get())
                                                   : terminal.get()));
  }
#endif
  // Each wait's scene on standard output, then the key from the sources above.
  if (options.scenes || std::getenv(scenesVariable)) {
    scenes = std::make_unique<host::SceneKeys>(stdout);
    toolkit::setKeySource(scenes->wrap(toolkit::setKeySource(nullptr)));
  }

  int result = 0;
  try {
    result = pluginExec(nullptr);
  } catch (const std::exception& e) {
    if (terminal) terminal->close();
    fail(std::string("the plug-in failed: ") + e.what());
    return host::statusPluginFailed;
  } catch (...) {
    if (terminal) terminal->close();
    fail("the plug-in failed with an exception");
    return host::statusPluginFailed;
  }
  if (terminal) terminal->close();
  log.result(result);
  return host::statusOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const host::Options options =
        host::parseOptions(args, EXTRAMENU_DEFAULT_PLUGIN, EXTRAMENU_LOCALEDIR);
    if (options.help) {
      std::fputs(host::usageText(programName).c_str(), stdout);
      return host::statusOk;
    }
    if (options.device && options.scenes) ::setenv(scenesVariable, "1", 1);
    if (options.device) return host::runInDeviceSandbox(options);
    return run(options);
  } catch (const host::UsageError& e) {
    fail(e.what());
    return host::statusUsage;
  } catch (const std::exception& e) {
    fail(e.what());
    return host::statusUsage;
  }
}
