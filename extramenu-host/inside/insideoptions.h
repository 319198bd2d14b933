// What the run inside is started with: one struct, written as its command line by the host
// outside (toArgs) and read back by the run inside (parse). The descriptors are the run's
// two pipes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct InsideOptions {
  // The first argument of the run inside's command line.
  static constexpr char marker[] = "--inside";

  std::string plugin;
  std::string localedir;
  std::vector<std::pair<std::string, std::string>> skin;
  std::optional<std::string> initScript;
  // --lang: the language of the texts, whatever locales the machine has.
  std::optional<std::string> lang;
  // The dump's events are wanted (--dump, --dump-fd): the run inside writes them.
  bool dumpEvents = false;
  // Where the frames go (frames.h), and where the keys come from.
  int eventsFd = -1;
  int keysFd = -1;
  // The run is in the sandbox (it limits its processes, and reports the scan log's deletion).
  bool sandboxed = false;
  // /proc is an empty folder of the sandbox's own for the run to fill with links
  // (proclinks.h), with this many process ids at first; 0: /proc is the kernel's.
  long procLinks = 0;

  // The arguments after the program's name, marker first.
  std::vector<std::string> toArgs() const;
  // Reads what toArgs wrote (args after the program's name); throws StartError for anything
  // else.
  static InsideOptions parse(const std::vector<std::string>& args);

  bool operator==(const InsideOptions& o) const;
};

}  // namespace host
