// The host program's command line.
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
  // Inside the device sandbox: the descriptor on which the run reports that it started.
  int readyFd = -1;
  // --help: print the usage and stop.
  bool help = false;
};

// Parses the arguments after the program name; defaults come from the build. Throws
// UsageError for anything it cannot run.
Options parseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin,
                     const std::string& defaultLocaledir);

// The usage text printed by --help.
std::string usageText(const std::string& program);

}  // namespace host
