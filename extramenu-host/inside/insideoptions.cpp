/*
 * Carries the settings of the run inside across a process start as command-line arguments.
 * toArgs() writes the marker and then the options, and parse() reads such a list back into the
 * same fields. Both use the names defined here, so the two sides cannot drift apart in spelling.
 * What parse() cannot use ends in a StartError.
 */
#include "insideoptions.h"

#include <climits>
#include <string_view>

#include "report.h"

namespace host {

namespace {

// Each field's name on the command line.
constexpr char plugin[] = "--plugin";
constexpr char localedir[] = "--localedir";
constexpr char skin[] = "--skin";
constexpr char initScript[] = "--init-script";
constexpr char lang[] = "--lang";
constexpr char dumpEvents[] = "--dump-events";
constexpr char eventsFd[] = "--events-fd";
constexpr char keysFd[] = "--keys-fd";
constexpr char sandboxed[] = "--sandboxed";
constexpr char procLinks[] = "--proc-links";

// Takes decimal digits only, from 0 to INT_MAX; a sign, a space or an empty text throws. The test
// before each multiplication stops long inputs early: with a 32-bit int, "2147483650" has reached
// 214748365 before its last digit, which is above INT_MAX / 10, so value becomes -1.
long number(std::string_view name, const std::string& text) {
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > INT_MAX / 10) value = -1;
    if (value < 0) break;
    value = value * 10 + (c - '0');
  }
  if (text.empty() || value < 0 || value > INT_MAX)
    throw StartError(std::string(name) + " needs a number, not '" + text + "'");
  return value;
}

}  // namespace

std::vector<std::string> InsideOptions::toArgs() const {
  // The host:: prefix picks the option's name; the bare word is the member of the same name.
  std::vector<std::string> args{marker, host::plugin, plugin, host::localedir, localedir};
  for (const auto& [key, value] : skin) args.insert(args.end(), {host::skin, key + "=" + value});
  if (initScript) args.insert(args.end(), {host::initScript, *initScript});
  if (lang) args.insert(args.end(), {host::lang, *lang});
  if (dumpEvents) args.push_back(host::dumpEvents);
  if (sandboxed) args.push_back(host::sandboxed);
  // Written in every case, since parse() refuses a list without both descriptors.
  args.insert(args.end(),
              {host::eventsFd, std::to_string(eventsFd), host::keysFd, std::to_string(keysFd)});
  if (procLinks > 0) args.insert(args.end(), {host::procLinks, std::to_string(procLinks)});
  return args;
}

InsideOptions InsideOptions::parse(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != marker) throw StartError("not a run inside");
  InsideOptions o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    // The two flags are handled before the check for a value; otherwise a flag would swallow the
    // next argument, or fail as the last one.
    if (name == host::dumpEvents) {
      o.dumpEvents = true;
      continue;
    }
    if (name == host::sandboxed) {
      o.sandboxed = true;
      continue;
    }
    if (i + 1 >= args.size()) throw StartError(name + " needs a value");
    const std::string& value = args[++i];
    if (name == host::plugin) {
      o.plugin = value;
    } else if (name == host::localedir) {
      o.localedir = value;
    } else if (name == host::skin) {
      // Splits at the first '=', so "a=b=c" gives key a and value b=c. Repeated skin options add
      // up in order, while for the other options the last one wins.
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos) throw StartError("--skin needs KEY=VALUE");
      o.skin.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (name == host::initScript) {
      o.initScript = value;
    } else if (name == host::lang) {
      o.lang = value;
    } else if (name == host::eventsFd) {
      o.eventsFd = static_cast<int>(number(name, value));
    } else if (name == host::keysFd) {
      o.keysFd = static_cast<int>(number(name, value));
    } else if (name == host::procLinks) {
      o.procLinks = number(name, value);
    } else {
      throw StartError("unknown option '" + name + "' of the run inside");
    }
  }
  // number() returns nothing negative, so a negative descriptor here means its option was not
  // given.
  if (o.eventsFd < 0 || o.keysFd < 0) throw StartError("the run inside needs its two pipes");
  return o;
}

// Covers the fields that toArgs() writes; a new option needs adding there, in parse() and here.
bool InsideOptions::operator==(const InsideOptions& o) const {
  return plugin == o.plugin && localedir == o.localedir && skin == o.skin &&
         initScript == o.initScript && lang == o.lang && dumpEvents == o.dumpEvents &&
         eventsFd == o.eventsFd && keysFd == o.keysFd && sandboxed == o.sandboxed &&
         procLinks == o.procLinks;
}

}  // namespace host
