// The host program run as a user runs it: headless with a key script and a dump, with bad
// input, in a terminal (a pseudo-terminal here), and against device images in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::HostRun;
using testsupport::runHost;

std::string testPlugin(const std::string& name) {
  return (fs::path(testsupport::pluginPath()).parent_path() / "testplugins" / (name + ".so"))
      .string();
}

std::vector<std::string> eventNames(const HostRun& run) {
  std::vector<std::string> names;
  for (const auto& e : run.events) names.push_back(e.value("event", "?"));
  return names;
}

std::vector<std::string> keysFed(const HostRun& run) {
  std::vector<std::string> keys;
  for (const auto& e : run.events)
    if (e.value("event", "") == "key") keys.push_back(e.value("key", "?"));
  return keys;
}

// The first child of window (a wait event's "window") whose type is type.
json childOfType(const json& window, const std::string& type) {
  for (const auto& child : window.at("children"))
    if (child.value("type", "") == type) return child;
  return nullptr;
}

std::vector<std::string> entryTexts(const json& list) {
  std::vector<std::string> texts;
  for (const auto& entry : list.at("entries")) texts.push_back(entry.value("text", ""));
  return texts;
}

// ---- headless runs and the dump

TEST(HostDump, EveryWaitKeyDebugLineAndTheResultInOrder) {
  // Into the question box, to its No button, and out of the menu.
  const HostRun run = runHost({"--keys", "down,ok,right,ok,exit", testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each line is one JSON object (a line that did not parse would be discarded).
  for (const auto& e : run.events) ASSERT_TRUE(e.is_object()) << e;

  const std::vector<std::string> want{"debug", "debug", "wait", "key",   "wait",
                                      "key",   "wait",  "key",  "wait",  "key",
                                      "debug", "wait",  "key",  "debug", "return"};
  EXPECT_EQ(eventNames(run), want);
  EXPECT_EQ(keysFed(run), (std::vector<std::string>{"down", "ok", "right", "ok", "exit"}));
  EXPECT_EQ(run.debug(), (std::vector<std::string>{"fontsize 20", "not UTF-8: \xEF\xBF\xBD( end",
                                                   "question returned 8", "menu returned -1"}));
  EXPECT_EQ(run.result(), 99);

  const auto waits = run.waits();
  ASSERT_EQ(waits.size(), 5u);
  // The menu: its list's entries, the current one moving with the key.
  const json& menu = waits[0].at("window");
  EXPECT_EQ(waits[0].at("depth"), 1);
  EXPECT_NE(menu.value("type", "").find("TestMenu"), std::string::npos) << menu.value("type", "");
  EXPECT_EQ(menu.at("text"), "Test menu");
  EXPECT_EQ(menu.at("x"), 170);
  EXPECT_EQ(menu.at("y"), 145);
  EXPECT_EQ(menu.at("w"), 400);
  EXPECT_EQ(menu.at("visible"), true);
  const json list = childOfType(menu, "eListBox<eListBoxEntryMenu>");
  ASSERT_FALSE(list.is_null()) << menu;
  EXPECT_EQ(entryTexts(list), (std::vector<std::string>{"list screen", "question"}));
  EXPECT_EQ(list.at("entries")[1].at("help"), "a question box");
  EXPECT_EQ(list.at("current"), 0);
  EXPECT_EQ(list.at("focus"), true);
  EXPECT_EQ(childOfType(waits[1].at("window"), "eListBox<eListBoxEntryMenu>").at("current"), 1);

  // The question box runs nested in the menu's loop, starting on its default button.
  for (int i : {2, 3}) {
    const json& box = waits[i].at("window");
    EXPECT_EQ(waits[i].at("depth"), 2);
    EXPECT_EQ(box.at("type"), "eMessageBox");
    EXPECT_EQ(box.at("text"), "Really?\nSecond line");
    EXPECT_EQ(box.at("caption"), "Question");
    EXPECT_EQ(box.at("flags"), 76);
    EXPECT_EQ(box.at("default"), 4);
  }
  EXPECT_EQ(waits[2].at("window").at("button"), 4);
  EXPECT_EQ(waits[3].at("window").at("button"), 8);
  EXPECT_EQ(waits[4].at("depth"), 1);
}

TEST(HostDump, AReaderThatStopsReadingEndsTheRunQuietlyAsItWouldEndCat) {
  // Enough waits that the dump fills the pipe many times over.
  std::string keys = "down";
  for (int i = 0; i < 400; ++i) keys += ",down";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  testsupport::TempDir tmp;
  const std::string err = tmp / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words =
      testsupport::hostCommand({"--keys", keys, "--dump", "-", testPlugin("menu_plugin")});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The first line, as head -n 1 takes it, and then no more.
  std::string first;
  for (char c; first.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) first += c;
  ::close(out[0]);
  EXPECT_EQ(first.rfind("{", 0), 0u) << first;
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(testsupport::readFile(err), "");
}

TEST(HostDump, AnEarlierLongerDumpAndLogAreReplacedWhole) {
  testsupport::TempDir tmp;
  const std::string earlier(200000, 'x');
  tmp.write("dump", earlier);
  tmp.write("log", earlier);
  testsupport::RunSettings settings;
  settings.dump = false;
  const HostRun run = testsupport::runHostWith(
      {"--keys", "exit", "--dump", tmp / "dump", "--log", tmp / "log", testPlugin("menu_plugin")},
      settings);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string dump = testsupport::readFile(tmp / "dump");
  const std::string log = testsupport::readFile(tmp / "log");
  EXPECT_EQ(dump.find(std::string(100, 'x')), std::string::npos);
  EXPECT_EQ(log.find(std::string(100, 'x')), std::string::npos);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.back(), '\n');
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
}

TEST(HostDump, NestedWindowShowsItsChildrenAndInvalidUtf8BecomesReplacementCharacters) {
  // Into the list screen, down two rows, choose, then the red button closes it.
  const HostRun run = runHost({"--keys", "ok,down,down,ok,red", testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto waits = run.waits();
  ASSERT_GE(waits.size(), 5u);
  const json& screen = waits[1].at("window");
  EXPECT_EQ(waits[1].at("depth"), 2);
  EXPECT_EQ(screen.at("text"), "List screen");

  const json label = childOfType(screen, "eLabel");
  ASSERT_FALSE(label.is_null());
  EXPECT_EQ(label.at("text"), "first line\nbad \xEF\xBF\xBD byte");
  const json button = childOfType(screen, "eButton");
  ASSERT_FALSE(button.is_null());
  EXPECT_EQ(button.at("shortcut"), "red");
  const json list = childOfType(waits[3].at("window"), "eListBox<eListBoxEntryText>");
  ASSERT_FALSE(list.is_null());
  ASSERT_EQ(list.at("entries").size(), 30u);
  EXPECT_EQ(list.at("entries")[0].at("text"), "row 1\n");
  EXPECT_EQ(list.at("current"), 2);

  const auto debug = run.debug();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "chosen row 3"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "list screen returned 0"), debug.end());
  // The keys ran out at the menu: it got exit.
  EXPECT_EQ(keysFed(run).back(), "exit");
  EXPECT_EQ(run.result(), 99);
}

TEST(HostKeys, WhenTheKeysRunOutEveryWaitGetsExitUntilTheLimit) {
  // A plug-in that closes happily gets the one exit it needs.
  const HostRun done = runHost({"--keys", "", testPlugin("menu_plugin")});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(keysFed(done), std::vector<std::string>{"exit"});
  EXPECT_EQ(done.result(), 99);

  // One that reopens its window forever is stopped after 100 exits, without a result.
  const HostRun stuck = runHost({"--keys", "ok", testPlugin("stuck_plugin")});
  EXPECT_EQ(stuck.status, 3);
  const auto keys = keysFed(stuck);
  ASSERT_EQ(keys.size(), 101u);
  EXPECT_EQ(keys.front(), "ok");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "exit"), 100);
  EXPECT_EQ(stuck.waits().size(), 102u);
  EXPECT_FALSE(stuck.result());
  EXPECT_NE(stuck.err.find("keys ran out"), std::string::npos) << stuck.err;
}

TEST(HostSkin, ValuesReachTheActiveSkin) {
  const HostRun run = runHost({"--skin", "fontsize=30", "--keys", "", testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.debug().empty());
  EXPECT_EQ(run.debug()[0], "fontsize 30");
  // The menu's list is laid out with the skin's line height: 4 rows of 30.
  ASSERT_FALSE(run.waits().empty());
  const json list = childOfType(run.waits()[0].at("window"), "eListBox<eListBoxEntryMenu>");
  EXPECT_EQ(list.at("h"), 120);
}

TEST(HostBadInput, OneClearLineAndStatusTwo) {
  testsupport::TempDir tmp;
  const std::string notALibrary = tmp.write("plugin.so", "not a shared library\n");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--frobnicate", "--keys", "ok"}, "unknown option '--frobnicate'"},
      {{"--keys", "down,jump", testPlugin("menu_plugin")}, "unknown key 'jump'"},
      {{"--keys", "ok", "/nonexistent/plugin.so"}, "no plug-in at /nonexistent/plugin.so"},
      {{"--keys", "ok", testPlugin("noexec_plugin")}, "has no plugin_exec"},
      {{"--keys", "ok", notALibrary}, "cannot load the plug-in"},
      {{"--keys", "ok", "--device", tmp / "no-such-box", testPlugin("menu_plugin")},
       "does not exist"},
      {{"--keys", "ok", "--device", notALibrary, testPlugin("menu_plugin")}, "is not a folder"},
      // runHost gives the program /dev/null as its standard input.
      {{testPlugin("menu_plugin")}, "not a terminal"},
      {{"--skin", "fontsize", "--keys", "ok"}, "KEY=VALUE"},
      {{"--skin", "fontsize=0", "--keys", "ok"}, "fontsize needs a whole number"},
      {{"--keys", "ok", testPlugin("menu_plugin"), testPlugin("stuck_plugin")},
       "more than one plug-in"},
  };
  for (const auto& c : cases) {
    const HostRun run = runHost(c.args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("extramenu-host: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.events.empty());
  }
}

// ---- the terminal front end, on a pseudo-terminal

// The host program with args on a pseudo-terminal.
class TerminalRun : public testsupport::PtyRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args)
      : PtyRun(testsupport::hostCommand(args)) {}
};

// An interactive shell with job control on a pseudo-terminal, with a plain prompt.
struct PtyRunWithShell {
  testsupport::PtyRun term{{"/usr/bin/env", "PS1=$ ", "/bin/bash", "--norc", "--noprofile", "-i"}};
  ~PtyRunWithShell() {
    term.type("exit\n");
    term.finish(5);
  }
};

// Waits for the menu plug-in's first screen; a build without the terminal front end skips.
#define WAIT_FOR_MENU(term)                                                   \
  do {                                                                        \
    ASSERT_TRUE((term).started());                                            \
    if (!(term).waitFor("Test menu")) {                                       \
      if ((term).output().find("no terminal front end") != std::string::npos) \
        GTEST_SKIP() << "built without the terminal front end";               \
      FAIL() << "no menu on the terminal: " << (term).output();               \
    }                                                                         \
  } while (false)

void expectTerminalRestored(const termios& t) {
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ISIG);
}

// The keys a terminal run fed, from its dump.
std::vector<std::string> dumpedKeys(const std::string& dump) {
  std::vector<std::string> keys;
  std::istringstream lines(testsupport::readFile(dump));
  for (std::string line; std::getline(lines, line);) {
    const json e = json::parse(line, nullptr, false);
    if (e.is_object() && e.value("event", "") == "key") keys.push_back(e.value("key", "?"));
  }
  return keys;
}

TEST(HostTerminal, DrawsTheWindowsTakesKeysAndGivesTheTerminalBack) {
  testsupport::TempDir tmp;
  TerminalRun term({"--dump", tmp / "dump", testPlugin("menu_plugin")});
  // The menu: frame, title, entries and the current entry's help text.
  WAIT_FOR_MENU(term);
  ASSERT_TRUE(term.waitFor("list screen"));
  ASSERT_TRUE(term.waitFor("question"));
  ASSERT_TRUE(term.waitFor("a list in a window"));
  // Down (in both of the terminal's cursor modes), up, down; Enter opens the question box
  // over the menu; Right, Esc closes it, Esc again ends the menu.
  term.type("\x1bOB");
  term.type("\x1b[A");
  term.type("\x1b[B");
  term.type("\r");
  ASSERT_TRUE(term.waitFor("Really?"));
  ASSERT_TRUE(term.waitFor("Second line"));
  ASSERT_TRUE(term.waitFor("No"));
  term.type("\x1b[C");
  term.type("\x1b");
  ASSERT_TRUE(term.waitFor("question returned -1"));
  term.type("\x1b");
  const int status = term.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expectTerminalRestored(term.modes());
  EXPECT_EQ(dumpedKeys(tmp / "dump"),
            (std::vector<std::string>{"down", "up", "down", "ok", "right", "exit", "exit"}));
}

TEST(HostTerminal, ColourPagingAndDigitKeys) {
  testsupport::TempDir tmp;
  TerminalRun term({"--dump", tmp / "dump", testPlugin("menu_plugin")});
  WAIT_FOR_MENU(term);
  term.type("1");  // the menu's first entry
  ASSERT_TRUE(term.waitFor("List screen"));
  ASSERT_TRUE(term.waitFor("row 5"));
  ASSERT_TRUE(term.waitFor("red: close"));  // the status row names the button's colour key
  term.type("\x1b[6~");
  term.type("\x1b[5~");
  term.type("\x1bOP");  // F1, the red key: the red button closes the screen
  ASSERT_TRUE(term.waitFor("list screen returned 0"));
  term.type("g");
  term.type("\x7f");  // Backspace is exit
  const int status = term.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dumpedKeys(tmp / "dump"),
            (std::vector<std::string>{"1", "pagedown", "pageup", "red", "green", "exit"}));
}

TEST(HostTerminal, SignalsEndTheRunWithTheTerminalGivenBack) {
  const struct {
    int sig;
    bool typed;  // Ctrl-C at the terminal rather than kill
  } cases[] = {{SIGTERM, false}, {SIGINT, false},  {SIGHUP, false},
               {SIGINT, true},   {SIGQUIT, false}, {SIGUSR1, false},
               {SIGUSR2, false}, {SIGALRM, false}, {SIGABRT, false}};
  // SIGPIPE is not among them: the host outside the sandbox ignores it (a closed pipe is an
  // error of the write there); the run inside ended by SIGPIPE is in the sandbox's tests.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.typed ? " typed" : ""));
    TerminalRun term({testPlugin("menu_plugin")});
    WAIT_FOR_MENU(term);
    if (c.typed) {
      term.type("\x03");
    } else {
      kill(term.pid(), c.sig);
    }
    const int status = term.finish();
    // The host outside the sandbox ends by the signals a shell sends (INT, TERM, HUP, QUIT)
    // as they would have ended it, by the others with 128+N once the run inside has gone.
    const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == c.sig;
    const bool byStatus = WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig;
    EXPECT_TRUE(bySignal || byStatus) << status;
    expectTerminalRestored(term.modes());
  }
}

// A word in single quotes for sh.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The state of a process as /proc/PID/stat gives it ('T' stopped, 'S' sleeping, ...).
char processState(pid_t pid) {
  const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t at = stat.rfind(") ");
  return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

TEST(HostTerminal, CtrlZStopsTheRunWithTheTerminalGivenBackAndFgDrawsItAgain) {
  // In a shell with job control, as a user runs it.
  PtyRunWithShell shell;
  std::string command;
  for (const auto& word : testsupport::hostCommand({testPlugin("menu_plugin")}))
    command += quoted(word) + " ";
  shell.term.type(command + "\n");
  WAIT_FOR_MENU(shell.term);
  ASSERT_TRUE(shell.term.waitFor("Enter"));
  const std::vector<pid_t> below = testsupport::descendants(shell.term.pid());
  ASSERT_FALSE(below.empty());
  const pid_t host = below.front();
  shell.term.skipOutput();

  shell.term.type("\x1a");
  ASSERT_TRUE(shell.term.waitFor("Stopped")) << shell.term.output();
  // The screen as the shell needs it: the alternate screen left, the cursor shown, keypad
  // mode off; and the host stopped.
  const testsupport::ScreenState state = testsupport::screenStateAfter(shell.term.output());
  EXPECT_FALSE(state.alternateScreen);
  EXPECT_FALSE(state.cursorHidden);
  EXPECT_FALSE(state.keypadMode);
  EXPECT_EQ(processState(host), 'T');

  // fg: the screen drawn anew, the keys taken again.
  shell.term.skipOutput();
  shell.term.type("fg\n");
  ASSERT_TRUE(shell.term.waitFor("Test menu")) << shell.term.output();
  ASSERT_TRUE(shell.term.waitFor("Enter"));
  shell.term.skipOutput();
  shell.term.type("\x1b");
  // The shell's prompt once the host has ended, then its status.
  ASSERT_TRUE(shell.term.waitFor("$ ")) << shell.term.output();
  shell.term.type("echo \"status=$?\"\n");
  EXPECT_TRUE(shell.term.waitFor("status=0")) << shell.term.output();
}

// ---- the device sandbox

class HostDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "bubblewrap cannot run here";
  }

  // A copy of tests/data/host/name, which the run may change.
  std::string image(const std::string& name) {
    const std::string to = m_tmp / name;
    fs::copy(testsupport::dataPath("host/" + name), to,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return to;
  }

  // The probe plug-in's findings, "name: value" each.
  static std::vector<std::string> findings(const HostRun& run, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& line : run.debug())
      if (line.rfind(name + ": ", 0) == 0) values.push_back(line.substr(name.size() + 2));
    return values;
  }
  static std::string finding(const HostRun& run, const std::string& name) {
    const auto values = findings(run, name);
    return values.empty() ? "(none)" : values.front();
  }

  testsupport::TempDir m_tmp;
};

TEST_F(HostDevice, TheImageIsAtTheFixedPathsAndTheRestIsReadOnly) {
  const std::string box = image("probe-box");
  const HostRun run = runHost({"--device", box, "--keys", "", testPlugin("probe_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.result(), 7);

  EXPECT_EQ(finding(run, "version"), "creator=ProbeTeam");
  // /var is the sandbox's copy of the image's: writable inside, and the image unchanged.
  EXPECT_EQ(finding(run, "var-write"), "ok");
  EXPECT_FALSE(testsupport::exists(box + "/var/probe-written"));
  EXPECT_EQ(finding(run, "var-delete"), "ok");
  EXPECT_TRUE(testsupport::exists(box + "/var/delete-me"));
  // The image's commands come first.
  EXPECT_EQ(finding(run, "path-first"), "/run/extramenu/device-bin");
  EXPECT_EQ(findings(run, "ps"), std::vector<std::string>{"canned ps line"});
  // Its /proc files replace the kernel's, even one the kernel here does not have; the
  // kernel's others stay.
  EXPECT_EQ(finding(run, "meminfo"), "MemTotal:        1234 kB");
  EXPECT_EQ(finding(run, "mtd"), "dev:    size   erasesize  name");
  EXPECT_EQ(finding(run, "proc-self"), "present");
  for (const char* place : {"/etc/probe", "/probe"})
    EXPECT_EQ(finding(run, place), "Read-only file system") << place;
  // /proc is a folder of links here (the kernel has no mtd), a tmpfs of the sandbox's own that
  // the run inside keeps up to date: writable inside, gone with the sandbox.
  EXPECT_EQ(finding(run, "/proc/probe"), "ok");
  EXPECT_FALSE(testsupport::exists("/proc/probe"));
  // /tmp is the sandbox's own: writable, and gone with it.
  EXPECT_EQ(finding(run, "/tmp/probe"), "ok");
  EXPECT_FALSE(testsupport::exists("/tmp/probe"));
}

TEST_F(HostDevice, MissingPiecesAreMissingAndTheProcessListIsTheSandboxes) {
  const std::string box = image("services-box");
  const HostRun run = runHost({"--device", box, "--keys", "", testPlugin("probe_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(finding(run, "version"), "missing");
  EXPECT_EQ(finding(run, "var-write"), "No such file or directory");
  EXPECT_EQ(finding(run, "meminfo"), "MemTotal:          42 kB");
  // BusyBox ps lists the sandbox's own processes: its init, the host, rcS's service and ps.
  const auto ps = findings(run, "ps");
  auto listed = [&](const std::string& what) {
    return std::any_of(ps.begin(), ps.end(), [&](const std::string& line) {
      return line.find(what) != std::string::npos;
    });
  };
  EXPECT_TRUE(listed("boxd 300")) << testing::PrintToString(ps);
  EXPECT_TRUE(listed("extramenu-inside")) << testing::PrintToString(ps);
  EXPECT_TRUE(listed(" ps")) << testing::PrintToString(ps);
  EXPECT_LT(ps.size(), 12u) << "only the sandbox's processes: " << testing::PrintToString(ps);
}

TEST_F(HostDevice, WithoutProcFolderTheSandboxHasItsOwnProc) {
  const std::string box = m_tmp.mkdir("bare-box");
  const HostRun run = runHost({"--device", box, "--keys", "", testPlugin("probe_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(finding(run, "version"), "missing");
  EXPECT_EQ(finding(run, "meminfo").rfind("MemTotal:", 0), 0u);
  EXPECT_EQ(finding(run, "mtd"),
            testsupport::exists("/proc/mtd") ? "dev:    size   erasesize  name" : "missing");
  EXPECT_NE(finding(run, "path-first"), "/run/extramenu/device-bin");
}

TEST_F(HostDevice, StatusesAndTheDumpComeBackFromTheSandbox) {
  const std::string box = m_tmp.mkdir("bare-box");
  const HostRun stuck = runHost({"--device", box, "--keys", "", testPlugin("stuck_plugin")});
  EXPECT_EQ(stuck.status, 3) << stuck.err;
  EXPECT_EQ(stuck.waits().size(), 101u);
  const HostRun noexec = runHost({"--device", box, "--keys", "", testPlugin("noexec_plugin")});
  EXPECT_EQ(noexec.status, 2);
  EXPECT_NE(noexec.err.find("has no plugin_exec"), std::string::npos) << noexec.err;
}

TEST_F(HostDevice, LangChoosesTheCataloguesWhateverLocalesTheMachineHas) {
  const std::string box = m_tmp / "typical";
  ASSERT_TRUE(testsupport::copyDeviceImage("typical", box));
  // A locale that no machine has, then one that every machine has.
  const std::string missing = "de_XY.UTF-8";
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> lang;
    bool german;
    bool warned;
  } cases[] = {
      {{{"LANG", missing}}, {}, false, true},
      {{{"LC_ALL", missing}, {"LANG", "C.UTF-8"}}, {}, false, true},
      {{{"LANG", missing}}, {"--lang", "de"}, true, false},
      {{{"LANG", "C"}}, {"--lang=de"}, true, false},
      {{{"LANG", "C.UTF-8"}}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env) + " " + testing::PrintToString(c.lang));
    // The menu, the scan log and its question, answered No.
    std::vector<std::string> args = c.lang;
    for (const char* word : {"--device", box.c_str(), "--keys", "3,red,right,ok,exit,exit"})
      args.emplace_back(word);
    const HostRun run = runHost(args, c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto waits = run.waits();
    ASSERT_EQ(waits.size(), 6u);
    // The plug-in's catalogue (the menu's title) and the toolkit's (the question's buttons).
    EXPECT_EQ(waits[0].at("window").value("text", ""),
              c.german ? "Erweitertes Servicemen\u00fc" : "Extra service menu");
    std::vector<std::string> buttons;
    for (const auto& child : waits[2].at("window").at("children"))
      if (child.value("type", "") == "eButton") buttons.push_back(child.value("text", ""));
    EXPECT_EQ(buttons, c.german ? (std::vector<std::string>{"Ja", "Nein"})
                                : (std::vector<std::string>{"Yes", "No"}));
    // One line for a locale that the machine lacks, naming it and --lang.
    const bool warned = run.err.find("--lang de") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << run.err;
    if (c.warned) {
      EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

TEST_F(HostDevice, ASignalToTheHostReachesTheSandboxedRunWhichGivesTheTerminalBack) {
  const std::string box = m_tmp.mkdir("bare-box");
  TerminalRun term({"--device", box, testPlugin("menu_plugin")});
  WAIT_FOR_MENU(term);
  kill(term.pid(), SIGTERM);
  const int status = term.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  expectTerminalRestored(term.modes());
}

}  // namespace
