/*
 * Turns the command-line words into an Options value, derives from it what crosses to the run
 * inside, and prints the usage, all driven by one constexpr table of rows. parseOptions builds
 * getopt_long's list from the table, looks each reported id up again with rowOf and lets apply
 * check and store the value; the rules between options follow once the scan is over. Bad input
 * leaves as a StartError with a one-line text, so a caller gets either a complete Options or an
 * exception. getopt keeps its scan position in globals, so two parses must not run at the same
 * time.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "language.h"
#include "runtime.h"

namespace host {

namespace {

// These ids are the values that getopt_long returns. The long-only ones start at 256, above every
// character code, so they cannot be mistaken for a short option or for getopt's own '?' and ':'.
// Help is 'h' so that -h and --help arrive as the same id and share one row.
enum OptionId : int {
  optHelp = 'h',
  optPlugin = 256,
  optKeys,
  optDump,
  optDumpFd,
  optSkin,
  optDevice,
  optScreenshot,
  optLocaledir,
  optLang,
  optInitScript,
  optLog,
  optTimeout,
  optRealKills,
  optScenes,
  optVersion,
};

// One row feeds getopt's list, the check for repeats, the usage text and the names that cross. A
// new option also needs its id in OptionId and a case in apply; if it crosses, insideOptions has
// to copy it as well.
struct OptionRow {
  // Without the leading dashes, as getopt_long compares it; dashed adds them for messages and
  // usage.
  const char* name;
  OptionId id;
  // The value's name in the usage; null for an option without a value.
  const char* value;
  // The usage's text.
  const char* help;
  // False makes a second use an error in parseOptions. A repeatable option needs a case in apply
  // that adds to what is there, as --skin does with push_back, or the last value would replace the
  // earlier ones.
  bool repeatable;
  // The run inside gets it (insideOptions); the others are the host outside's alone.
  bool crosses;
};

// Every option, in the usage's order. Options with a value take it as the next argument or
// after '=' (--keys=down,ok); only those marked repeatable may be given more than once.
constexpr OptionRow optionTable[] = {
    {"plugin", optPlugin, "PATH", "the plug-in to load (or give PATH as the one argument)", false,
     true},
    {"keys", optKeys, "SCRIPT",
     "run headless: feed these keys, comma separated (up down left right\n"
     "pageup pagedown ok exit red green yellow blue 0-9); once they run out\n"
     "every wait gets exit, and after 100 of those the run stops (status 3)",
     false, false},
    {"dump", optDump, "FILE",
     "write every wait, key, debug line and the result as JSON Lines to\n"
     "FILE (- for standard output)",
     false, true},
    {"dump-fd", optDumpFd, "N", "write the dump to the inherited file descriptor N", false, true},
    {"skin", optSkin, "KEY=VALUE",
     "set a value of the active skin (repeatable); the one key is\n"
     "fontsize, a whole number from 1 to 1000",
     true, true},
    {"device", optDevice, "DIR",
     "run against the device image DIR (its /.version, /var, /proc, ...)", false, false},
    {"screenshot", optScreenshot, "DIR",
     "at every wait write DIR/NNN-TYPE.png, a picture of the device's\n"
     "screen (NNN counts up from 001, TYPE is the waiting window's class);\n"
     "DIR is made with its parents when missing",
     false, false},
    {"log", optLog, "FILE", "write every line that the plug-in and its children print to FILE",
     false, false},
    {"timeout", optTimeout, "SECONDS",
     "end a headless run that has not ended after SECONDS (default 60;\n"
     "status 5)",
     false, false},
    {"lang", optLang, "LL",
     "show the texts in the language LL (de), whatever locales this machine\n"
     "has",
     false, true},
    {"localedir", optLocaledir, "DIR", "the folder of the message catalogues", false, true},
    {"init-script", optInitScript, "FILE", "run FILE with /bin/sh before loading the plug-in",
     false, true},
    {"real-kills", optRealKills, nullptr,
     "run without the sandbox: the plug-in's kills reach this machine's\n"
     "processes and its commands see the whole machine (for emulated device\n"
     "builds, where bubblewrap cannot start the program)",
     false, false},
    {"scenes", optScenes, nullptr,
     "at every wait write the scene (what the screen shows) on standard\n"
     "output as one line of JSON (with --keys)",
     false, false},
    {"version", optVersion, nullptr, "show the version of this program and of the plug-in", false,
     false},
    {"help", optHelp, nullptr, "show this text", false, false},
};

// The reference points into the static table, so it stays valid for the whole run.
const OptionRow& rowOf(int id) {
  for (const auto& row : optionTable) {
    if (row.id == id) return row;
  }
  // Reached when an id has no row, a mistake in the program and not in the user's input, hence
  // logic_error and not StartError.
  throw std::logic_error("an option id without a table entry");
}

std::string dashed(const OptionRow& row) { return std::string("--") + row.name; }

// The options a user gives, for the one-line errors.
std::string knownOptions() {
  std::string names;
  for (const auto& row : optionTable) {
    if (!names.empty()) names += ' ';
    names += dashed(row);
  }
  return names;
}

// The toolkit's key names, as the scripts write them.
std::string keyNames() {
  std::string names;
  // Counts up from 0 until a number has no name, so a gap in the key numbers would cut the list
  // short there.
  for (int key = 0; !toolkit::keyName(key).empty(); ++key)
    names += (names.empty() ? "" : " ") + std::string(toolkit::keyName(key));
  return names;
}

// A skin key that the host can set, and how its values are checked.
struct SkinKey {
  const char* name;
  long low, high;  // the whole numbers it takes
};
// A further key needs just a row here: parseSkin takes its range and the list of known names from
// this array.
constexpr SkinKey skinKeys[] = {
    // The line height, in toolkit units.
    {"fontsize", 1, 1000},
};

// A whole decimal number of digits only (no sign, no blanks) in [low, high], or nothing.
std::optional<long> parseNumber(const std::string& text, long low, long high) {
  // Eighteen digits at most, so that the sum below cannot overflow a 64-bit long: the largest is
  // 999999999999999999, under the limit of about 9.2e18. Leading zeros count as digits, and "007"
  // gives 7.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "60", value goes 0, 6, 60.
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

int parseFd(const OptionRow& row, const std::string& text) {
  // The upper bound INT_MAX keeps the cast to int below exact. Since 0 is the lowest result, a
  // dumpFd of -1 goes on meaning that none was given.
  const auto fd = parseNumber(text, 0, INT_MAX);
  if (!fd) throw StartError(dashed(row) + " needs a file descriptor number, not '" + text + "'");
  return static_cast<int>(*fd);
}

std::pair<std::string, std::string> parseSkin(const std::string& setting) {
  // Splits at the first '=', so "fontsize=20" gives the key "fontsize" and the value "20", and any
  // later '=' stays in the value. A missing '=' or an empty key is refused here; an empty value
  // fails the number check below.
  const auto eq = setting.find('=');
  if (eq == std::string::npos || eq == 0)
    throw StartError("--skin needs KEY=VALUE, not '" + setting + "'");
  std::string key = setting.substr(0, eq);
  std::string value = setting.substr(eq + 1);
  const SkinKey* known = nullptr;
  std::string names;
  for (const auto& k : skinKeys) {
    if (key == k.name) known = &k;
    names += names.empty() ? k.name : std::string(" ") + k.name;
  }
  if (!known) throw StartError("unknown skin key '" + key + "' in --skin (known: " + names + ")");
  // The number is checked and then dropped: the value goes on as the text the user typed.
  if (!parseNumber(value, known->low, known->high)) {
    throw StartError("--skin " + key + " needs a whole number from " + std::to_string(known->low) +
                     " to " + std::to_string(known->high) + ", not '" + value + "'");
  }
  return {std::move(key), std::move(value)};
}

// value, unless it is empty: then the option's error.
const std::string& given(const std::string& value, const char* error) {
  // Returns the caller's own string by reference, so the result must be copied before that string
  // goes, as the assignments in apply do.
  if (value.empty()) throw StartError(error);
  return value;
}

// Applies one option with its value (empty for an option without one).
void apply(Options& options, const OptionRow& row, const std::string& value,
           std::optional<std::string>& plugin) {
  // There is no default case: an id without a case here would be parsed and accepted, yet change
  // nothing. Every check of a single value belongs here; checks between options wait for the end
  // of parseOptions, as options may come in any order.
  switch (row.id) {
    case optHelp:
      options.help = true;
      break;
    case optVersion:
      options.version = true;
      break;
    case optPlugin:
      // Kept apart from options.plugin so that parseOptions can tell a path the user gave from the
      // default, and refuse a second one.
      plugin = given(value, "the plug-in path is empty");
      break;
    case optKeys: {
      std::string bad;
      // An empty result means that a word was not a key, and bad then holds that word for the
      // message.
      options.keys = toolkit::parseKeys(value, &bad);
      if (!options.keys) {
        throw StartError("unknown key '" + bad + "' in --keys (keys: " + keyNames() + ")");
      }
      break;
    }
    case optDump:
      options.dump = given(value, "--dump needs a file name or -");
      break;
    case optDumpFd:
      options.dumpFd = parseFd(row, value);
      break;
    case optSkin:
      options.skin.push_back(parseSkin(value));
      break;
    case optDevice:
      options.device = given(value, "--device needs a folder");
      break;
    case optScreenshot:
      if (!EXTRAMENU_SCREENSHOT)
        throw StartError("this build has no screenshots (built without cairo)");
      options.screenshot = given(value, "--screenshot needs a folder");
      break;
    case optLocaledir:
      options.localedir = given(value, "--localedir needs a folder");
      break;
    case optLang:
      if (!isLanguageCode(value))
        throw StartError("--lang needs a language code such as de or pt_BR, not '" + value + "'");
      options.lang = value;
      break;
    case optInitScript:
      options.initScript = given(value, "--init-script needs a file");
      break;
    case optLog:
      options.log = given(value, "--log needs a file name");
      break;
    case optTimeout: {
      // One day, 86400 seconds, which also fits the int that the value is cast to.
      constexpr long maxTimeout = 24L * 60 * 60;
      const auto seconds = parseNumber(value, 1, maxTimeout);
      if (!seconds) {
        throw StartError("--timeout needs a whole number of seconds from 1 to " +
                         std::to_string(maxTimeout) + ", not '" + value + "'");
      }
      options.timeoutSeconds = static_cast<int>(*seconds);
      break;
    }
    case optRealKills:
      options.realKills = true;
      break;
    case optScenes:
      options.scenes = true;
      break;
  }
}

// What getopt_long reports an unknown option as: its name as given, without a value.
std::string unknownOptionText(const char* arg, int shortOption) {
  // For an unknown short option getopt leaves its letter in optopt. Naming the letter and not the
  // word matters in a cluster: -xh is reported as -x.
  if (shortOption != 0) return std::string("-") + static_cast<char>(shortOption);
  std::string text = arg ? arg : "?";
  if (text.rfind("--", 0) == 0) text = text.substr(0, text.find('='));
  return text;
}

// The one line for a long option that getopt_long did not take (arg: the word as given): the
// options it could be when it begins more than one name, else that it is unknown.
std::string unknownLongOption(const std::string& arg) {
  // Cuts off a value: "--lo=x" becomes "--lo", its prefix is "lo", and the candidates are --log
  // and --localedir. The caller has made sure that the word starts with "--", which substr(2)
  // relies on.
  const std::string given = arg.substr(0, arg.find('='));
  const std::string prefix = given.substr(2);
  int matches = 0;
  std::string candidates;
  for (const auto& row : optionTable) {
    // An empty prefix, as from "--=x", would begin every name; it is skipped so that the word is
    // reported as unknown.
    if (prefix.empty() || std::strncmp(row.name, prefix.c_str(), prefix.size()) != 0) continue;
    ++matches;
    candidates += candidates.empty() ? dashed(row) : ", " + dashed(row);
  }
  // A single match is no ambiguity, and getopt_long accepts such an abbreviation itself, so
  // "--time=5" works as --timeout.
  if (matches > 1)
    return "ambiguous option '" + given + "': it could be " + candidates + " (see --help)";
  return "unknown option '" + given + "' (options: " + knownOptions() + "; see --help)";
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args, const std::string& defaultPlugin,
                     const std::string& defaultLocaledir) {
  Options options;
  // The defaults go in before the scan, so that an option simply overwrites them.
  options.localedir = defaultLocaledir;
  options.timeoutSeconds = defaultTimeoutSeconds;

  std::vector<option> longOptions;
  for (const auto& row : optionTable) {
    // With a null flag pointer getopt_long returns the last member, the row's id, which is how
    // rowOf finds the row again.
    longOptions.push_back({row.name, row.value ? required_argument : no_argument, nullptr, row.id});
  }
  // getopt_long finds the end of the list by this all-zero entry.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt_long wants writable C strings; it permutes the pointers, not the strings.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  // getopt starts reading at index 1, so index 0 has to be filled; args comes without the
  // program's name.
  words.emplace_back(programName);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once words is complete. It must not grow or change afterwards, as they
  // point into its strings.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::optional<std::string> plugin;
  std::set<int> given;
  // Our own one-line messages instead of getopt's; ':' first reports a missing value as ':'.
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again in one process
  // The closing null pointer is not counted.
  const int argc = static_cast<int>(argv.size() - 1);
  for (;;) {
    const int id = getopt_long(argc, argv.data(), ":h", longOptions.data(), nullptr);
    if (id == -1) break;
    if (id == '?') {
      const std::string arg = argv[optind - 1];
      // An optopt of 0 marks a long option that matched no name or several; unknownLongOption
      // finds out which.
      if (optopt == 0 && arg.rfind("--", 0) == 0) throw StartError(unknownLongOption(arg));
      throw StartError("unknown option '" + unknownOptionText(argv[optind - 1], optopt) +
                       "' (options: " + knownOptions() + "; see --help)");
    }
    // For a missing value optopt holds the id of the option concerned, so the message can give its
    // full name even when it was abbreviated.
    if (id == ':') throw StartError(dashed(rowOf(optopt)) + " needs a value");
    const OptionRow& row = rowOf(id);
    // insert reports false for an id seen before. The test for repeatable comes first, so --skin
    // never enters the set. As -h and --help share an id, giving both counts as a repeat.
    if (!row.repeatable && !given.insert(id).second) {
      throw StartError(dashed(row) + " is given more than once");
    }
    apply(options, row, optarg ? std::string(optarg) : std::string(), plugin);
  }
  // getopt_long has moved the words that are no options to the end, from optind on, so "a.so
  // --keys ok" still finds a.so here. A path that starts with a dash can follow "--". A path given
  // both here and with --plugin is an error.
  for (int i = optind; i < argc; ++i) {
    const std::string path = argv[i];
    if (plugin) throw StartError("more than one plug-in given ('" + *plugin + "', '" + path + "')");
    if (path.empty()) throw StartError("the plug-in path is empty");
    plugin = path;
  }
  optind = 0;

  // These rules run even with --help or --version, because the caller looks at those after
  // parsing: "--help --scenes" fails for want of --keys.
  if (options.dump && options.dumpFd >= 0)
    throw StartError("--dump and --dump-fd cannot be given together");
  if (options.scenes && !options.keys) throw StartError("--scenes needs --keys");
  if (options.scenes && options.dump && *options.dump == "-")
    throw StartError("--scenes and --dump - cannot both write to standard output");
  if (options.realKills && options.device)
    throw StartError("--device needs the sandbox, which --real-kills turns off");
  options.plugin = plugin ? *plugin : defaultPlugin;
  return options;
}

// Paths are copied as the user gave them. The descriptors, sandboxed and procLinks keep their
// defaults here, being no options of the user's.
InsideOptions insideOptions(const Options& options) {
  InsideOptions inside;
  inside.plugin = options.plugin;
  inside.localedir = options.localedir;
  inside.skin = options.skin;
  inside.initScript = options.initScript;
  inside.lang = options.lang;
  // Two crossing rows meet in this one flag: the run inside learns that events are wanted, not
  // where they go. File and descriptor stay outside.
  inside.dumpEvents = options.dump.has_value() || options.dumpFd >= 0;
  return inside;
}

// Names come with their dashes, such as --plugin, in the table's order.
std::vector<std::string> crossingOptionNames() {
  std::vector<std::string> names;
  for (const auto& row : optionTable)
    if (row.crosses) names.push_back(dashed(row));
  return names;
}

std::string usageText(const std::string& program) {
  constexpr std::size_t column = 24;  // where the texts start
  std::string text = "Usage: " + program + R"( [OPTION]... [PLUGIN]
Loads a plug-in (by default the built or installed extramenu.so.0), calls its plugin_exec and
shows its windows in this terminal, or feeds it keys headless; the plug-in and everything it
starts run in a sandbox (bubblewrap) unless --real-kills is given.

)";
  for (const auto& row : optionTable) {
    std::string head = "  ";
    if (row.id == optHelp) head += "-h, ";
    head += dashed(row);
    if (row.value) head += std::string(" ") + row.value;
    // Pads the head to the column when at least two spaces remain, else puts the text on a new
    // line. "  --keys SCRIPT" is 15 long and gets 9 spaces; from a length of 23 on, the text moves
    // down. Without this test the subtraction could wrap below zero.
    head += head.size() + 1 < column ? std::string(column - head.size(), ' ')
                                     : std::string("\n") + std::string(column, ' ');
    text += head;
    for (const char* c = row.help; *c; ++c) {
      text += *c;
      // A line break within a help text is followed by the same indent, so the table's texts carry
      // none of their own.
      if (*c == '\n') text += std::string(column, ' ');
    }
    text += '\n';
  }
  text += R"(
Terminal keys: arrows, PgUp/PgDn, Enter (ok), Esc or Backspace (exit), F1-F4 or r g y b
(red green yellow blue), 0-9; Home/End: a list's first/last entry; Ctrl-L: draw anew;
Ctrl-Z: suspend (fg to go on).
Exit status: 0 plugin_exec returned, 2 bad input or set-up failure, 3 the key script ran out,
4 the plug-in threw or ran out of memory, 5 the headless run reached --timeout; 128+N when
signal N ended the run (141 without a word when the reader of --dump - stopped reading).
)";
  return text;
}

}  // namespace host
