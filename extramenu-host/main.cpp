// extramenu-host: loads a plug-in, calls its plugin_exec and shows its windows in the
// terminal, or feeds it a key script headless. The program runs in two halves: the host
// outside (front.h) meets the user and starts the run inside (inside.h), which loads the
// plug-in: in the sandbox the program extramenu-inside, with --real-kills a child of this
// process that runs it at once. The exit statuses are in status.h.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "front.h"
#include "language.h"
#include "options.h"
#include "pluginversion.h"
#include "report.h"
#include "startguard.h"
#include "status.h"

namespace {

// A default of the build (the plug-in, the catalogues): the build folder's own while this is
// the program in the build folder, else the installed one, which when relative is taken from
// this program's folder (the prefix's bin/), so that an install can be moved as a whole.
std::string defaultPath(const char* inBuild, const char* installed) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return installed;
  if (std::filesystem::equivalent(exe, EXTRAMENU_BUILD_PROGRAM, ec)) return inBuild;
  if (installed[0] == '/') return installed;
  return (exe.parent_path() / installed).lexically_normal().string();
}

int run(const std::vector<std::string>& args) {
  const host::Options options =
      host::parseOptions(args, defaultPath(EXTRAMENU_BUILD_PLUGIN, EXTRAMENU_INSTALLED_PLUGIN),
                         defaultPath(EXTRAMENU_LOCALEDIR, EXTRAMENU_INSTALLED_LOCALEDIR));
  // The language is the business of the run inside (--lang crosses to it); a locale that the
  // machine lacks is the outside's to tell, unless --lang has chosen one already.
  const std::string languageNote = host::setUpLanguage(std::nullopt);
  if (!languageNote.empty() && !options.lang) host::warn(languageNote);
  if (options.help) {
    std::fputs(host::usageText(host::programName).c_str(), stdout);
    return host::statusOk;
  }
  if (options.version) {
    std::printf("%s %s\n", host::programName, EXTRAMENU_VERSION);
    std::fflush(stdout);
    const std::string plugin = host::pluginVersion(options.plugin);
    std::printf("plug-in %s (%s)\n", plugin.c_str(), options.plugin.c_str());
    return host::statusOk;
  }
  return host::runFront(options);
}

}  // namespace

int main(int argc, char** argv) {
  host::guardStart();
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const host::StartError& e) {
    host::exitWith(host::statusUsage, e.what());
  } catch (const std::bad_alloc&) {
    host::exitWith(host::statusPluginFailed, "out of memory");
  } catch (const std::exception& e) {
    host::exitWith(host::statusUsage, e.what());
  }
}
