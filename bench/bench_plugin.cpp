// The benchmark's plug-in: built from the plug-in's own sources and loaded by the host program
// in a device sandbox, as the real plug-in is. Its plugin_exec builds and tears down one
// screen several times, each time side by side with the shell commands it is compared with,
// and prints every round's times and the highest memory peak on standard output as
// "name value..." lines (see screen_bench.cpp).
//
// The task comes in the environment: EXTRAMENU_BENCH="TASK ROUNDS", TASK one of scanlog, ps,
// meminfo, sysinf; ps+scanlog, meminfo+scanlog, sysinf+scanlog: the screen and, in the same
// round, the scan log screen built on the log of as many lines as the screen's input; keys: the
// keys that move the current entry, in a short and in a very long list.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <toolkit.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "meminfo.h"
#include "ps.h"
#include "scanlog.h"
#include "sysinf.h"

extern char** environ;

namespace {

constexpr char taskVariable[] = "EXTRAMENU_BENCH";
constexpr char shell[] = "/bin/sh";
// Where the kernel reports this process's resident memory and its high-water mark (kB), and
// where that mark is reset ("5").
constexpr char statusFile[] = "/proc/self/status";
constexpr char clearRefsFile[] = "/proc/self/clear_refs";

long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A "Name:  N kB" field of /proc/self/status, in kB; -1 when missing.
long statusKb(const char* field) {
  std::FILE* f = std::fopen(statusFile, "r");
  if (!f) return -1;
  const std::size_t length = std::strlen(field);
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Resets the high-water mark of resident memory to what is resident now; false where the
// kernel does not allow it.
bool resetPeak() {
  const int fd = ::open(clearRefsFile, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

// One run of a shell command line, with its output to /dev/null: wall time in ns.
long long runCommand(const std::string& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string sh = shell, flag = "-c", line = command;
  char* argv[] = {sh.data(), flag.data(), line.data(), nullptr};
  const long long start = nowNs();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const long long took = nowNs() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct ScreenRun {
  long long buildNs = 0;
  long long teardownNs = 0;
  // Resident memory above what it was before the build, at its highest during the build (kB).
  long peakKb = -1;
};

template <class Screen>
ScreenRun runScreen(bool measurePeak) {
  ScreenRun run;
  const long before = statusKb("VmRSS");
  const long long start = nowNs();
  auto* screen = new Screen;
  const long long built = nowNs();
  if (measurePeak) run.peakKb = statusKb("VmHWM") - before;
  delete screen;
  const long long gone = nowNs();
  run.buildNs = built - start;
  run.teardownNs = gone - built;
  // What the screen freed goes back to the system, so that the next build starts from the
  // same resident memory and its peak is measured alike.
  malloc_trim(0);
  return run;
}

// One line of figures: the name, then each round's value in order.
void printRounds(const char* name, const std::vector<long long>& values) {
  std::printf("%s", name);
  for (const long long v : values) std::printf(" %lld", v);
  std::printf("\n");
}

struct Task {
  const char* name;
  std::function<ScreenRun(bool)> screen;
  // The shell command lines the screen is compared with.
  std::vector<std::string> commands;
  // A screen built in the same round after it (peer_build_ns), or none.
  std::function<ScreenRun(bool)> peer = nullptr;
};

const Task tasks[] = {
    {"scanlog",
     runScreen<eScanLogDialog>,
     {"nl -ba /var/scaning.log >/dev/null", "cat /var/scaning.log >/dev/null"}},
    {"ps", runScreen<ePsDialog>, {"ps >/dev/null"}},
    {"meminfo", runScreen<eMemInfoDialog>, {"cat /proc/meminfo >/dev/null"}},
    {"sysinf", runScreen<eSysInfDialog>, {"df -h >/dev/null"}},
    // With the command alone, its output passed through a pipe to a reader that keeps none of
    // it: what the screen cannot be faster than.
    {"ps+scanlog", runScreen<ePsDialog>, {"ps | cat >/dev/null"}, runScreen<eScanLogDialog>},
    {"meminfo+scanlog", runScreen<eMemInfoDialog>, {}, runScreen<eScanLogDialog>},
    {"sysinf+scanlog",
     runScreen<eSysInfDialog>,
     {"df -h | cat >/dev/null"},
     runScreen<eScanLogDialog>},
};

int fail(const std::string& why) {
  std::printf("error %s\n", why.c_str());
  return 1;
}

// The lists of the keys task, in entries.
constexpr int shortList = 1000;
constexpr int longList = 10000000;
// Keys timed in each round, on each list.
constexpr int keysARound = 20000;

// The keys that move a list's current entry, in an order that visits both ends: up on the
// first entry goes round to the last, down on the last to the first.
const eWidgetEvent listKeys[] = {
    {eWidgetEvent::keyDown, rcUp},       {eWidgetEvent::keyDown, rcPageUp},
    {eWidgetEvent::keyDown, rcDown},     {eWidgetEvent::keyDown, rcDown},
    {eWidgetEvent::keyDown, rcPageDown}, {eWidgetEvent::keyDown, rcUp},
    {eWidgetEvent::keyDown, rcPageUp},   {eWidgetEvent::keyDown, rcUp},
};

// The mean time of one key on list, in ns, over keysARound keys.
long long keyNs(eListBoxBase& list) {
  const long long start = nowNs();
  for (int i = 0; i < keysARound; ++i) list.eventHandler(listKeys[i % std::size(listKeys)]);
  return (nowNs() - start) / keysARound;
}

int keys(int rounds) {
  // Twenty rows in view, as on the box's screen; the entries are empty: a key does not
  // look at the texts.
  eListBoxWindow<eListBoxEntryText> small("keys", 20, 600);
  for (int i = 0; i < shortList; ++i) new eListBoxEntryText(&small.list);
  eListBoxWindow<eListBoxEntryText> large("keys", 20, 600);
  for (int i = 0; i < longList; ++i) new eListBoxEntryText(&large.list);
  std::vector<long long> shortNs, longNs;
  for (int round = 0; round < rounds; ++round) {
    shortNs.push_back(keyNs(small.list));
    longNs.push_back(keyNs(large.list));
  }
  std::printf("rounds %d\n", rounds);
  printRounds("short_key_ns", shortNs);
  printRounds("long_key_ns", longNs);
  std::printf("short_rows %d\nlong_rows %d\n", shortList, longList);
  std::fflush(stdout);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  const char* request = std::getenv(taskVariable);
  if (!request) return fail(std::string(taskVariable) + " is not set");
  char name[32] = "";
  int rounds = 0;
  if (std::sscanf(request, "%31s %d", name, &rounds) != 2 || rounds < 1)
    return fail(std::string("bad task: ") + request);
  if (std::strcmp(name, "keys") == 0) return keys(rounds);
  const Task* task = nullptr;
  for (const Task& t : tasks)
    if (std::strcmp(t.name, name) == 0) task = &t;
  if (!task) return fail(std::string("unknown task: ") + name);

  std::vector<long long> build, teardown, peerBuild;
  std::vector<std::vector<long long>> commands(task->commands.size());
  long peakKb = -1;
  bool peakEachRound = true;
  for (int round = 0; round < rounds; ++round) {
    // Without a reset the mark holds the highest since the start: only the first round's is
    // the screen's own.
    const bool reset = resetPeak();
    if (!reset) peakEachRound = false;
    const ScreenRun s = task->screen(reset || round == 0);
    build.push_back(s.buildNs);
    teardown.push_back(s.teardownNs);
    peakKb = std::max(peakKb, s.peakKb);
    if (task->peer) peerBuild.push_back(task->peer(false).buildNs);
    for (std::size_t i = 0; i < task->commands.size(); ++i) {
      const long long ns = runCommand(task->commands[i]);
      if (ns < 0) return fail("the command failed: " + task->commands[i]);
      commands[i].push_back(ns);
    }
  }

  std::printf("rounds %d\n", rounds);
  printRounds("build_ns", build);
  printRounds("teardown_ns", teardown);
  if (task->peer) printRounds("peer_build_ns", peerBuild);
  std::printf("peak_kb %ld\n", peakKb);
  std::printf("peak_each_round %d\n", peakEachRound ? 1 : 0);
  for (std::size_t i = 0; i < commands.size(); ++i)
    printRounds(("command" + std::to_string(i) + "_ns").c_str(), commands[i]);
  std::fflush(stdout);
  return 0;
}
