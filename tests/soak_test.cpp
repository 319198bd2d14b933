// Soak: every screen, the menu and the whole plug-in entry opened and closed a thousand times
// in one process with the in-process driver. Afterwards the process holds no more descriptors
// than before, its heap has not grown, no window is left, the sanitizer build finds no leak,
// and the device's /var/tmp holds nothing new.
//
// The screens read the device's fixed paths (/.version, /var/scaning.log), so the rounds run
// inside a device sandbox: the test starts this program again under bubblewrap, with the
// machine read-only and a device image of its own at /.version and /var, the same layout that
// the host program's --device gives. The run inside does the rounds; the run outside checks
// its outcome and the image afterwards. A leak that LeakSanitizer finds only at the inner
// program's exit fails that program, and so this test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "extramenu.h"
#include "meminfo.h"
#include "ps.h"
#include "runtime.h"
#include "scanlog.h"
#include "sysinf.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_WITH_ASAN 1
#endif
#endif
#ifdef SOAK_WITH_ASAN
#include <sanitizer/lsan_interface.h>
// The sanitizer allocator's bytes in use (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace {

using testsupport::TempDir;

// Openings of each case.
constexpr int kRounds = 1000;
// Set in the run inside the sandbox, where the rounds are done.
constexpr char kInsideVariable[] = "EXTRAMENU_SOAK_IN_SANDBOX";
// The whole soak in the sandbox may take this long before it is ended as hung (seconds).
constexpr int kSandboxTimeout = 600;
// What the heap may grow by from the end of the first round to the end of the last, in bytes:
// far less than a thousand openings that each keep even a few bytes.
constexpr long kHeapSlack = 64 * 1024;
// What the test leaves in the device's /var/tmp, to see that nothing there is taken either.
constexpr char kPlanted[] = "planted-by-the-test";

// ---- inside the sandbox -------------------------------------------------------------------

// This process's open descriptors, each as "fd -> target".
std::vector<std::string> openDescriptors() {
  std::vector<std::string> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return {"cannot list /proc/self/fd"};
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) continue;
    char target[512];
    const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    fds.push_back(name + " -> " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?"));
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Bytes of heap in use now.
long heapInUse() {
#ifdef SOAK_WITH_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long>(mallinfo2().uordblks);
#endif
}

template <class Screen>
int openScreen() {
  Screen screen;
  screen.show();
  const int result = screen.exec();
  screen.hide();
  return result;
}

// One thing opened and closed, each round under a fresh driver.
struct Case {
  const char* name;
  // The keys fed to one opening; exit is fed once they have run out.
  const char* keys;
  // Opens, runs and closes it; the outermost loop's result.
  std::function<int()> open;
  // The waits that one opening makes, as (window type, depth).
  std::vector<std::pair<std::string, int>> waits;
  // A debug line that one opening writes, showing that its reading step ran (for the scan
  // log: that it found the device's log); null for none.
  const char* debug;
};

std::vector<Case> cases() {
  return {
      {"process info", "", openScreen<ePsDialog>, {{"ePsDialog", 1}}, "[write ps info]"},
      {"memory info", "", openScreen<eMemInfoDialog>, {{"eMemInfoDialog", 1}}, nullptr},
      {"scan log", "", openScreen<eScanLogDialog>, {{"eScanLogDialog", 1}}, "close file"},
      {"system info", "", openScreen<eSysInfDialog>, {{"eSysInfDialog", 1}}, nullptr},
      {"menu", "", openScreen<eExtraMenu>, {{"eExtraMenu", 1}}, nullptr},
      // The whole entry: the creator notice (the image's creator is another team's), then the
      // menu, through which each screen is opened and closed in turn.
      {"plugin_exec",
       "ok,1,exit,2,exit,3,exit,4,green",
       [] { return plugin_exec(nullptr); },
       {{"eMessageBox", 1},
        {"eExtraMenu", 1},
        {"ePsDialog", 2},
        {"eExtraMenu", 1},
        {"eMemInfoDialog", 2},
        {"eExtraMenu", 1},
        {"eScanLogDialog", 2},
        {"eExtraMenu", 1},
        {"eSysInfDialog", 2},
        {"eExtraMenu", 1}},
       "close file"},
  };
}

void soakInside() {
  const std::vector<std::string> fdsBefore = openDescriptors();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    long heapAfterFirst = 0;
    for (int round = 0; round < kRounds; ++round) {
      {
        toolkit::Driver d;
        d.keys(c.keys);
        const int result = c.open();
        if (round == 0) {
          // The first opening is checked in full: it really showed the device's data.
          EXPECT_EQ(result, eWidget::resultExit);
          EXPECT_EQ(d.waits, c.waits);
          if (c.debug) {
            EXPECT_NE(std::find(d.debug.begin(), d.debug.end(), c.debug), d.debug.end())
                << "no \"" << c.debug << "\" in the debug log";
          }
        }
        ASSERT_EQ(d.pending(), 0u) << "round " << round << " left keys unused";
      }
      ASSERT_TRUE(toolkit::topLevels().empty()) << "round " << round << " left a window";
      if (round == 0) heapAfterFirst = heapInUse();
    }
    EXPECT_LE(heapInUse() - heapAfterFirst, kHeapSlack)
        << "the heap grew over " << kRounds - 1 << " openings";
    EXPECT_EQ(openDescriptors(), fdsBefore) << "descriptors left open";
#ifdef SOAK_WITH_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
#endif
  }
}

// ---- outside: the sandbox and the image ---------------------------------------------------

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// bubblewrap's arguments for the device sandbox of image: every top-level folder of the
// machine read-only except those the device has its own of (/proc, /dev, /run, /var) and the
// machine's own dot files (/.version among them); the image's var at /var, read-write, and
// its .version at /.version; a pid namespace of its own.
std::vector<std::string> sandboxArgs(const std::string& image) {
  const std::vector<std::string> replaced{"proc", "dev", "run", "var"};
  std::vector<std::string> args{"bwrap"};
  for (const std::string& name : listFolder("/")) {
    if (name[0] == '.' || std::count(replaced.begin(), replaced.end(), name)) continue;
    const std::string path = "/" + name;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
      args.insert(args.end(),
                  {"--symlink", std::string(target, static_cast<std::size_t>(n)), path});
    } else {
      args.insert(args.end(), {"--ro-bind", path, path});
    }
  }
  // The device's own /dev, /proc and /run; its /var and /.version from the image.
  args.insert(args.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/run"});
  args.insert(args.end(), {"--bind", image + "/var", "/var"});
  args.insert(args.end(), {"--ro-bind", image + "/.version", "/.version"});
  // Nothing else writable, its own processes only, and no way back to the caller's terminal.
  args.insert(args.end(), {"--remount-ro", "/", "--unshare-pid", "--die-with-parent"});
  args.insert(args.end(), {"--new-session", "--cap-drop", "ALL", "--chdir", "/"});
  args.insert(args.end(), {"--setenv", kInsideVariable, "1"});
  return args;
}

struct Outcome {
  int status = -1;  // the exit status, 128 + the signal that ended it, or -1
  std::string output;
};

// Runs command with stdout and stderr to log, and ends it after timeout seconds.
Outcome runLogged(const std::vector<std::string>& command, const std::string& log, int timeout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (rc != 0) {
    outcome.output = "cannot start " + command[0];
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.output = testsupport::readFile(log);
  return outcome;
}

std::string selfExecutable() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(Soak, EveryScreenOpensAndClosesAThousandTimesWithoutLeaving) {
  if (std::getenv(kInsideVariable)) {
    soakInside();
    return;
  }
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox";

  // The image: another team's creator (so the notice shows), a scan log with markers and a
  // line longer than one read (from the fixtures, not from a sample image, whose log a run on
  // it may have deleted), and a file of the test's own in /var/tmp.
  TempDir image;
  image.write(".version", "version=1.0\ncreator=AnotherTeam\n");
  const std::string log =
      testsupport::readFile(testsupport::dataPath("scanlog/marker-in-middle.log")) +
      testsupport::readFile(testsupport::dataPath("scanlog/long-line.log"));
  ASSERT_GT(log.size(), 2000u);
  image.write("var/scaning.log", log);
  image.write(std::string("var/tmp/") + kPlanted, "kept\n");
  const std::vector<std::string> varBefore = listFolder(image / "var");

  TempDir work;
  std::vector<std::string> command = sandboxArgs(image.path());
  const std::string self = selfExecutable();
  ASSERT_FALSE(self.empty());
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  command.insert(
      command.end(),
      {"--", self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  const Outcome run = runLogged(command, work / "soak.log", kSandboxTimeout);

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  EXPECT_EQ(listFolder(image / "var/tmp"), std::vector<std::string>{kPlanted});
  EXPECT_EQ(listFolder(image / "var"), varBefore);
  EXPECT_EQ(testsupport::readFile(image / "var/scaning.log"), log);
}

}  // namespace
