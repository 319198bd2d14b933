#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "runtime.h"

namespace host {

namespace {

// The skin value that sets the line height, and the heights the front ends can lay out
// (toolkit units).
constexpr char fontSizeKey[] = "fontsize";
constexpr long maxFontSize = 1000;

// A whole decimal number in [low, high], or nothing.
std::optional<long> parseNumber(const std::string& text, long low, long high) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

int parseFd(const std::string& option, const std::string& text) {
  const auto fd = parseNumber(text, 0, INT_MAX);
  if (!fd) throw UsageError(option + " needs a file descriptor number, not '" + text + "'");
  return static_cast<int>(*fd);
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin,
                     const std::string& defaultLocaledir) {
  Options options;
  options.localedir = defaultLocaledir;
  std::optional<std::string> plugin;
  auto setPlugin = [&](const std::string& path) {
    if (plugin) throw UsageError("more than one plug-in given ('" + *plugin + "', '" + path + "')");
    if (path.empty()) throw UsageError("the plug-in path is empty");
    plugin = path;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      setPlugin(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }

    // --name VALUE or --name=VALUE
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      return args[++i];
    };

    if (name == "--plugin") {
      setPlugin(value());
    } else if (name == "--keys") {
      options.keyScript = value();
      std::string bad;
      options.keys = toolkit::parseKeys(options.keyScript, &bad);
      if (!options.keys) {
        throw UsageError("unknown key '" + bad +
                         "' in --keys (keys: up down left right pageup pagedown ok exit red "
                         "green yellow blue 0-9)");
      }
    } else if (name == "--dump") {
      options.dump = value();
      if (options.dump->empty()) throw UsageError("--dump needs a file name or -");
    } else if (name == "--dump-fd") {
      options.dumpFd = parseFd(name, value());
    } else if (name == "--skin") {
      const std::string setting = value();
      const auto eq = setting.find('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError("--skin needs KEY=VALUE, not '" + setting + "'");
      std::string key = setting.substr(0, eq);
      std::string skinValue = setting.substr(eq + 1);
      if (key == fontSizeKey && !parseNumber(skinValue, 1, maxFontSize)) {
        throw UsageError("--skin fontsize needs a whole number from 1 to " +
                         std::to_string(maxFontSize) + ", not '" + skinValue + "'");
      }
      options.skin.emplace_back(std::move(key), std::move(skinValue));
    } else if (name == "--device") {
      options.device = value();
      if (options.device->empty()) throw UsageError("--device needs a folder");
    } else if (name == "--screenshot") {
      if (!EXTRAMENU_SCREENSHOT)
        throw UsageError("this build has no screenshots (built without cairo)");
      options.screenshot = value();
      if (options.screenshot->empty()) throw UsageError("--screenshot needs a folder");
    } else if (name == "--scenes") {
      if (inlineValue) throw UsageError("--scenes takes no value");
      options.scenes = true;
    } else if (name == "--localedir") {
      options.localedir = value();
    } else if (name == "--init-script") {
      options.initScript = value();
    } else if (name == "--ready-fd") {
      options.readyFd = parseFd(name, value());
    } else {
      throw UsageError("unknown option '" + arg + "' (see --help)");
    }
  }
  if (options.scenes && !options.keys) throw UsageError("--scenes needs --keys");
  if (options.scenes && options.dump && *options.dump == "-")
    throw UsageError("--scenes and --dump - cannot both write to standard output");
  if (options.dump && options.dumpFd >= 0)
    throw UsageError("--dump and --dump-fd cannot be given together");
  options.plugin = plugin ? *plugin : defaultPlugin;
  return options;
}

std::string usageText(const std::string& program) {
  return "Usage: " + program + R"( [OPTION]... [PLUGIN]
Loads a plug-in (by default the built extramenu.so.0), calls its plugin_exec and shows its
windows in this terminal.

  --plugin PATH        the plug-in to load (or give PATH as the one argument)
  --keys SCRIPT        run headless: feed these keys, comma separated (up down left right
                       pageup pagedown ok exit red green yellow blue 0-9); once they run out
                       every wait gets exit, and after 100 of those the run stops (status 3)
  --dump FILE          write every wait, key, debug line and the result as JSON Lines to
                       FILE (- for standard output)
  --dump-fd N          write the dump to the inherited file descriptor N
  --skin KEY=VALUE     set a value of the active skin, e.g. fontsize=30 (repeatable)
  --device DIR         run in a sandbox whose fixed paths come from the device image DIR
  --screenshot DIR     at every wait write DIR/NNN-TYPE.png, a picture of the device's
                       screen (NNN counts up from 001, TYPE is the waiting window's class)
  --scenes             at every wait write the scene (what the screen shows) on standard
                       output as one line of JSON (with --keys)
  --localedir DIR      the folder of the message catalogues
  --init-script FILE   run FILE with /bin/sh before loading the plug-in
  -h, --help           show this text

Terminal keys: arrows, PgUp/PgDn, Enter (ok), Esc or Backspace (exit), F1-F4 or r g y b
(red green yellow blue), 0-9; Home/End: a list's first/last entry; Ctrl-L: draw anew.
Exit status: 0 plugin_exec returned, 2 bad input or set-up failure, 3 the key script ran out,
4 the plug-in threw; 128+N when signal N ended the run.
)";
}

}  // namespace host
