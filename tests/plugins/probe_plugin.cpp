// A test plug-in that looks at the device's fixed paths and reports each finding as one
// debug line "name: value", for the tests of the device sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit.h"

namespace {

// These paths are absolute, so what they name depends on the root that the process sees. A run
// creates one file under /var and deletes another.
constexpr char versionFile[] = "/.version";
constexpr char writtenFile[] = "/var/probe-written";
constexpr char doomedFile[] = "/var/delete-me";
constexpr char psCommand[] = "ps";
constexpr char meminfoFile[] = "/proc/meminfo";
constexpr char mtdFile[] = "/proc/mtd";
constexpr char ownStat[] = "/proc/self/stat";
constexpr const char* readOnlyPlaces[] = {"/etc/probe", "/tmp/probe", "/probe", "/proc/probe"};

// The first line of path (without its line end), or "missing".
std::string firstLine(const char* path) {
  FILE* f = std::fopen(path, "r");
  // Any failure to open counts as "missing", while a file that opens but yields nothing gives an
  // empty text.
  if (!f) return "missing";
  char buffer[256] = "";
  const bool got = std::fgets(buffer, sizeof buffer, f) != nullptr;
  std::fclose(f);
  if (!got) return "";
  buffer[std::strcspn(buffer, "\n")] = '\0';
  return buffer;
}

// Reads errno, so it has to be called before another library call can change it.
const char* outcome(bool ok) { return ok ? "ok" : std::strerror(errno); }

void report(const char* name, const std::string& value) { eDebug("%s: %s", name, value.c_str()); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  report("version", firstLine(versionFile));

  FILE* out = std::fopen(writtenFile, "w");
  const bool wrote = out && std::fputs("written inside\n", out) >= 0;
  if (out) std::fclose(out);
  report("var-write", outcome(wrote));
  report("var-delete", outcome(std::remove(doomedFile) == 0));

  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "";
  // Without a colon find() gives npos and substr() takes the whole text. An unset PATH is reported
  // as empty.
  report("path-first", p.substr(0, p.find(':')));

  // popen hands the bare name to a shell, so PATH decides which ps runs.
  if (FILE* ps = popen(psCommand, "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, ps)) {
      line[std::strcspn(line, "\n")] = '\0';
      report("ps", line);
    }
    pclose(ps);
  }

  report("meminfo", firstLine(meminfoFile));
  report("mtd", firstLine(mtdFile));
  struct stat st;
  report("proc-self", ::stat(ownStat, &st) == 0 ? "present" : "missing");
  for (const char* place : readOnlyPlaces) {
    FILE* f = std::fopen(place, "w");
    // The outcome is taken before the file is closed, while errno still belongs to fopen.
    report(place, outcome(f != nullptr));
    if (f) std::fclose(f);
  }
  return 7;
}
