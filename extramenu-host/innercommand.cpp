/*
 * Turns the user's options and the host's setup into the argument list for the run inside, and
 * writes that run's one-word reports to its status descriptor.
 */
#include "innercommand.h"

#include <string_view>

#include "fd.h"
#include "imagebinding.h"

namespace host {

void sendReport(int statusFd, const char* word) {
  if (statusFd < 0) return;
  writeAll(statusFd, std::string(word) + "\n");
}

std::vector<std::string> innerCommand(const Options& options, const InnerSetup& setup) {
  std::vector<std::string> command{setup.program, "--in-sandbox", "--plugin",
                                   setup.plugin,  "--localedir",  setup.localedir};
  // Adds an option and its number as two arguments, or neither for a negative value; descriptor 0
  // still counts, so 5 gives "--status-fd" "5".
  auto fd = [&](const char* option, int value) {
    if (value >= 0) command.insert(command.end(), {option, std::to_string(value)});
  };
  fd("--status-fd", setup.statusFd);
  fd("--diag-fd", setup.diagFd);
  fd("--terminal-fd", setup.terminalFd);
  fd("--dump-fd", setup.dumpFd);
  fd("--screenshot-fd", setup.screenshotFd);
  fd("--log-fd", setup.logFd);
  fd("--scenes-fd", setup.scenesFd);
  if (setup.procLinks > 0)
    command.insert(command.end(), {"--proc-links", std::to_string(setup.procLinks)});
  if (setup.debugToStderr) command.push_back("--debug-to-stderr");
  if (options.keys) command.push_back("--keys=" + options.keyScript);
  // Key and value share one argument with the option: the pair a, b becomes --skin=a=b.
  for (const auto& [key, value] : options.skin) command.push_back("--skin=" + key + "=" + value);
  if (setup.initScript) command.insert(command.end(), {"--init-script", sandboxInitScript});
  return command;
}

}  // namespace host
