/*
 * Creates, sweeps and removes folders whose names carry the PID of the process that made them.
 * makeStagingFolder tries the base folders in order and, in each usable one, removes what dead
 * processes left before it creates its own. The sweep knows an owner only by that PID, so the name
 * built there and the parsing in sweepStale must change together.
 */
#include "staging.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "dirlist.h"
#include "options.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// Memory first: the links that stand in for /proc are many and short-lived.
constexpr char preferredBase[] = "/dev/shm";
constexpr char fallbackBase[] = "/tmp";

bool usableBase(const std::string& base) {
  struct stat st;
  return ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(base.c_str(), W_OK | X_OK) == 0;
}

// Removes the folders in base named prefix + PID + "-..." whose process PID is gone.
void sweepStale(const std::string& base, const std::string& prefix) {
  std::vector<std::string> stale;
  for (const std::string& name : listDir(base.c_str()).names) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::string pid = rest.substr(0, rest.find('-'));
    // From extramenu-proc-4711-a1B2c3 the PID is 4711. Nine digits at most keep the number below
    // 2^31, within pid_t.
    if (pid.empty() || pid.size() > 9 ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Signal 0 only probes. ESRCH alone proves the process gone; EPERM means it lives under
    // another user, so its folder stays.
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(base + "/" + name);
  }
  for (const auto& path : stale) removeStagingFolder(path);
}

}  // namespace

std::string makeStagingFolder(const std::string& prefix) {
  std::vector<std::string> bases{preferredBase};
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp == '/') bases.emplace_back(tmp);
  bases.emplace_back(fallbackBase);
  for (const auto& base : bases) {
    if (!usableBase(base)) continue;
    sweepStale(base, prefix);
    std::string templ = base + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(templ.data())) return templ;
  }
  throw StartError("no folder to stage the sandbox's files in (" + bases.back() +
                   " is not writable)");
}

void removeStagingFolder(const std::string& path) {
  std::error_code ec;
  // With ec a filesystem error does not throw; what cannot be removed stays behind silently.
  fs::remove_all(path, ec);
}

}  // namespace host
