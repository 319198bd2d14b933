// The host program's command line: one table of options (options.cpp) that parses it and
// prints the usage.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

// A command line that cannot be run; what() is the one line shown to the user.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the host outside the sandbox hands the run inside it (internal options). Every
// descriptor is one that the outside opened; -1 for none.
struct InnerRun {
  // True in the run inside the sandbox (--in-sandbox).
  bool active = false;
  // Where the run reports its progress to the host outside (sandboxreport.h).
  int statusFd = -1;
  // The host's own messages (stderr), read by the host outside.
  int diagFd = -1;
  // The user's terminal, for the terminal front end.
  int terminalFd = -1;
  // The private folder that the screenshots are written into.
  int screenshotFd = -1;
  // Where every line of the children's output goes (--log).
  int logFd = -1;
  // The host's standard error outside is no terminal: the debug lines of a terminal run go
  // there too.
  bool debugToStderr = false;
  // --scenes-fd: where the scenes of --scenes go.
  int scenesFd = -1;
  // /proc is an empty folder to make links in, and how many process ids to link at first.
  long procLinks = 0;
};

struct Options {
  // The plug-in library to load.
  std::string plugin;
  // The key script's keys (eRCKey values); unset: keys come from the terminal.
  std::optional<std::vector<int>> keys;
  // The script as given, for passing on to the sandboxed run.
  std::string keyScript;
  // Where the dump goes: a file name, "-" for standard output; unset: no dump.
  std::optional<std::string> dump;
  // An inherited descriptor to write the dump to; -1 for none.
  int dumpFd = -1;
  // Skin values to set, in the order given.
  std::vector<std::pair<std::string, std::string>> skin;
  // A device image folder to run against.
  std::optional<std::string> device;
  // The folder that gets a PNG of the screen at every wait; unset: no pictures.
  std::optional<std::string> screenshot;
  // --scenes: at every wait write the scene (what the screen shows) on standard output as one
  // line of JSON; needs --keys.
  bool scenes = false;
  // The folder holding the message catalogues.
  std::string localedir;
  // A shell script to run before the plug-in is loaded (a device's rcS).
  std::optional<std::string> initScript;
  // A file that gets every line the plug-in and its children write.
  std::optional<std::string> log;
  // How long a headless run may take before the sandbox is ended, in seconds.
  int timeoutSeconds = 60;
  // Run without the sandbox: the plug-in's kills reach the machine's processes.
  bool realKills = false;
  // --help: print the usage and stop.
  bool help = false;
  // Set only in the run inside the sandbox.
  InnerRun inner;
};

// The default time limit of a headless run, in seconds.
constexpr int defaultTimeoutSeconds = 60;

// Parses the arguments after the program name; defaults come from the build. Throws
// UsageError for anything it cannot run.
Options parseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin,
                     const std::string& defaultLocaledir);

// The usage text printed by --help, made from the same table.
std::string usageText(const std::string& program);

}  // namespace host
