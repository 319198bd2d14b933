// The host program's command line: one table of options (options.cpp) that parses it and
// prints the usage; each row says whether it crosses to the run inside.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "insideoptions.h"
#include "report.h"

namespace host {

// The default time limit of a headless run, in seconds.
constexpr int defaultTimeoutSeconds = 60;

struct Options {
  // The plug-in library to load.
  std::string plugin;
  // The key script's keys (eRCKey values); unset: keys come from the terminal.
  std::optional<std::vector<int>> keys;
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
  // --lang: the language of the texts (its code), whatever the environment's locale.
  std::optional<std::string> lang;
  // A shell script to run before the plug-in is loaded (a device's rcS).
  std::optional<std::string> initScript;
  // A file that gets every line the plug-in and its children write.
  std::optional<std::string> log;
  // How long a headless run may take before the sandbox is ended, in seconds.
  int timeoutSeconds = defaultTimeoutSeconds;
  // Run without the sandbox: the plug-in's kills reach the machine's processes.
  bool realKills = false;
  // --help: print the usage and stop.
  bool help = false;
  // --version: print this program's version and the plug-in's, and stop.
  bool version = false;
};

// The options that the run inside gets (the table's rows that cross), as the user gave them;
// the host outside then names the files as the run inside sees them.
InsideOptions insideOptions(const Options& options);
// The long names of the rows that cross, for the check that each of them reaches the inside.
std::vector<std::string> crossingOptionNames();

// Parses the arguments after the program name; defaults come from the build. Throws
// StartError for anything it cannot run.
Options parseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin,
                     const std::string& defaultLocaledir);

// The usage text printed by --help, made from the same table.
std::string usageText(const std::string& program);

}  // namespace host
