// The terminal front end as a newcomer meets it: the status rows (the keys of the screen on
// top, the list's position, the latest lines), Home and End, a terminal too small, the
// children's lines from another thread; in-process on a pseudo-terminal, and the host program
// in tmux, which keeps the screen as a terminal shows it.
#include <gtest/gtest.h>

#if EXTRAMENU_TERMINAL

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scene.h"
#include "terminal.h"
#include "testsupport.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- in-process, on a pseudo-terminal that is not this process's own

// Everything the terminal draws on the pseudo-terminal, read as it comes.
class PtyReader {
 public:
  explicit PtyReader(int master) : m_master(master), m_thread([this] { run(); }) {}
  ~PtyReader() {
    m_stop = true;
    m_thread.join();
  }
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;

  // Waits until the output after what an earlier wait found holds text.
  bool waitFor(const std::string& text, int seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t at = m_output.find(text, m_seen);
        if (at != std::string::npos) {
          m_seen = at + text.size();
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) continue;
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_output.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int m_master;
  std::mutex m_mutex;
  std::string m_output;
  std::size_t m_seen = 0;
  bool m_stop = false;
  std::thread m_thread;
};

struct TestWindow : eWindow {
  TestWindow(const char* title, int x, int y, int w, int h) : eWindow(1) {
    setText(title);
    cmove(ePoint(x, y));
    cresize(eSize(w, h));
  }
};

// The host outside's part for one loop in-process: each wait's scene painted, then the keys
// read from the terminal, its size looked at while there are none.
struct TerminalKeys : toolkit::KeySource {
  explicit TerminalKeys(host::Terminal& t) : terminal(t) {}
  int nextKey(eWidget& window, int) override {
    terminal.show(toolkit::compose(window), reinterpret_cast<std::uintptr_t>(&window), false);
    for (;;) {
      pollfd p{terminal.fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 200);
      if (ready == 0) terminal.checkSize();
      const host::Terminal::Input input = terminal.read(ready > 0 ? p.revents : 0);
      if (input.kind == host::Terminal::Input::press) return input.key;
      if (input.kind == host::Terminal::Input::gone) return rcExit;
    }
  }
  host::Terminal& terminal;
};

// A terminal opened on the slave side of a fresh pseudo-terminal of 100 x 36.
class PtyTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 36;
    size.ws_col = 100;
    ASSERT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, &size), 0);
    ::setenv("TERM", "xterm", 1);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    m_reader = std::make_unique<PtyReader>(m_master);
    std::string error;
    m_terminal = host::Terminal::open(m_slave, error);
    ASSERT_TRUE(m_terminal) << error;
    m_keys = std::make_unique<TerminalKeys>(*m_terminal);
    m_previous = toolkit::setKeySource(m_keys.get());
  }
  void TearDown() override {
    toolkit::setKeySource(m_previous);
    if (m_terminal) m_terminal->close();
    m_terminal.reset();
    m_reader.reset();
    std::setlocale(LC_CTYPE, "C");
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Runs window's loop while steps runs on another thread; the loop's result.
  int run(eWidget& window, const std::function<void()>& steps) {
    std::thread thread(steps);
    const int result = window.exec();
    thread.join();
    return result;
  }

  int m_master = -1;
  int m_slave = -1;
  std::unique_ptr<PtyReader> m_reader;
  std::unique_ptr<host::Terminal> m_terminal;
  std::unique_ptr<TerminalKeys> m_keys;
  toolkit::KeySource* m_previous = nullptr;
};

TEST_F(PtyTerminal, AChildsLineAndTheBusyBoxShowMadeShowableWithoutAKey) {
  TestWindow window("Waiting", 100, 100, 400, 200);
  window.show();
  m_terminal->show(toolkit::compose(window), 1, false);
  ASSERT_TRUE(m_reader->waitFor("Waiting"));
  m_terminal->childOutput("child-says-hello\x1b[2J\xff\n");
  m_terminal->drawIfChanged();
  EXPECT_TRUE(m_reader->waitFor("child-says-hello?[2J\xEF\xBF\xBD"))
      << "the children's latest line, made showable";
  m_terminal->setBusy(true);
  EXPECT_TRUE(m_reader->waitFor("waiting for the box"));
  EXPECT_TRUE(m_reader->waitFor("Ctrl-C: end the run"));
}

TEST_F(PtyTerminal, ASmallerTerminalIsNoticedWithoutASignal) {
  TestWindow window("Sizes", 100, 100, 400, 200);
  window.show();
  bool noticed = false;
  const int result = run(window, [&] {
    if (m_reader->waitFor("Sizes")) {
      // The pseudo-terminal is not this process's own: no SIGWINCH comes.
      winsize size{};
      size.ws_row = 24;
      size.ws_col = 80;
      ::ioctl(m_master, TIOCSWINSZ, &size);
      noticed = m_reader->waitFor("terminal 80x24, needs 90x31");
    }
    type("\x1b");
  });
  EXPECT_TRUE(noticed);
  EXPECT_EQ(result, eWidget::resultExit);
}

TEST_F(PtyTerminal, CtrlLClearsTheTerminalAndDrawsEverythingAnew) {
  TestWindow window("Redraw", 100, 100, 400, 200);
  window.show();
  bool cleared = false;
  bool drawn = false;
  const int result = run(window, [&] {
    if (m_reader->waitFor("Redraw")) {
      type("\x0c");
      // xterm's clear, then the whole screen again.
      cleared = m_reader->waitFor("\x1b[H\x1b[2J");
      drawn = cleared && m_reader->waitFor("Redraw");
    }
    type("\x1b");
  });
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(result, eWidget::resultExit);
}

// ---- the host program in tmux

// A tmux server of its own running one command in a window of cols x rows.
class Tmux {
 public:
  Tmux(const std::vector<std::string>& command, int cols, int rows) {
    m_socket = m_tmp / "tmux.sock";
    std::string line;
    for (const auto& word : command) line += quote(word) + " ";
    // The command stays in its window after it ends, to show how it ended.
    m_started = tmux("-f /dev/null new-session -d -s test -x " + std::to_string(cols) + " -y " +
                     std::to_string(rows) + " " + quote(line + "; echo ENDED $?; sleep 60"));
  }
  ~Tmux() { tmux("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return m_started; }

  // The screen as the terminal shows it.
  std::string screen() const {
    std::string out;
    const std::string command = "tmux -S " + quote(m_socket) + " capture-pane -p -t test";
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  // Waits until the screen holds text; false (with the screen in last) when it does not.
  bool waitFor(const std::string& text, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    do {
      last = screen();
      if (last.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return false;
  }

  // Keys in tmux's names ("End", "Escape", "C-l") or as text.
  void keys(const std::string& keys) { tmux("send-keys -t test " + keys); }
  void resize(int cols, int rows) {
    tmux("resize-window -t test -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  std::string last;

 private:
  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  bool tmux(const std::string& args) const {
    return std::system(("tmux -S " + quote(m_socket) + " " + args + " >/dev/null 2>&1").c_str()) ==
           0;
  }

  testsupport::TempDir m_tmp;
  std::string m_socket;
  bool m_started = false;
};

std::string testPlugin(const std::string& name) {
  return (fs::path(testsupport::pluginPath()).parent_path() / "testplugins" / (name + ".so"))
      .string();
}

class HostInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  }
  // The host program with args in tmux, in English under a UTF-8 locale unless env says else.
  std::unique_ptr<Tmux> start(const std::vector<std::string>& args, int cols = 100, int rows = 36,
                              const std::vector<std::string>& env = {}) {
    std::vector<std::string> command{"env", "-u", "LANGUAGE", "-u", "LC_ALL", "LANG=C.UTF-8"};
    command.insert(command.end(), env.begin(), env.end());
    const auto host = testsupport::hostCommand(args);
    command.insert(command.end(), host.begin(), host.end());
    auto tmux = std::make_unique<Tmux>(command, cols, rows);
    EXPECT_TRUE(tmux->started());
    return tmux;
  }
};

TEST_F(HostInTmux, TheStatusRowsShowTheKeysOfTheScreenOnTopAndItsLatestLine) {
  auto tmux = start({testPlugin("menu_plugin")});
  ASSERT_TRUE(tmux->waitFor("↑↓ PgUp PgDn: move  Enter 1 2: open  Esc: quit")) << tmux->last;
  EXPECT_NE(tmux->last.find("row 1 of 2"), std::string::npos) << tmux->last;
  // The list screen: its red button and the position in its list.
  tmux->keys("1");
  ASSERT_TRUE(tmux->waitFor("↑↓ PgUp PgDn: move  Enter: choose  red: close  Esc: back"))
      << tmux->last;
  EXPECT_NE(tmux->last.find("row 1 of 30"), std::string::npos) << tmux->last;
  tmux->keys("Down Down");
  ASSERT_TRUE(tmux->waitFor("row 3 of 30")) << tmux->last;
  // Closed with the red key: the menu's own line comes while the menu is on top.
  tmux->keys("F1");
  ASSERT_TRUE(tmux->waitFor("list screen returned 0")) << tmux->last;
  // The question box is another window on top: the menu's line goes.
  tmux->keys("2");
  ASSERT_TRUE(tmux->waitFor("←→: choose  Enter: Yes  Esc: cancel")) << tmux->last;
  EXPECT_EQ(tmux->last.find("list screen returned 0"), std::string::npos) << tmux->last;
  tmux->keys("Escape");
  ASSERT_TRUE(tmux->waitFor("question returned -1")) << tmux->last;
  tmux->keys("Escape");
  EXPECT_TRUE(tmux->waitFor("ENDED 0")) << tmux->last;
}

TEST_F(HostInTmux, HomeAndEndInAListOfAMillion) {
  auto tmux = start({testPlugin("biglist_plugin")});
  ASSERT_TRUE(tmux->waitFor("row 1 of 1000000")) << tmux->last;
  tmux->keys("End");
  ASSERT_TRUE(tmux->waitFor("row 1000000 of 1000000")) << tmux->last;
  EXPECT_NE(tmux->last.find("entry 1000000 of a million"), std::string::npos) << tmux->last;
  tmux->keys("Up Home");
  ASSERT_TRUE(tmux->waitFor("row 1 of 1000000")) << tmux->last;
  EXPECT_NE(tmux->last.find("entry 1 of a million"), std::string::npos) << tmux->last;
  // Ctrl-L draws the same screen anew.
  tmux->keys("C-l");
  ASSERT_TRUE(tmux->waitFor("row 1 of 1000000")) << tmux->last;
  tmux->keys("Escape");
  EXPECT_TRUE(tmux->waitFor("ENDED 0")) << tmux->last;
}

TEST_F(HostInTmux, ATerminalTooSmallSaysSoAndTheViewFollowsTheCurrentEntry) {
  auto tmux = start({testPlugin("biglist_plugin")}, 80, 24);
  ASSERT_TRUE(tmux->waitFor("terminal 80x24, needs 90x31")) << tmux->last;
  // The list is 20 rows high from the screen's fourth row: its last row lies below the 22 in
  // view until the current entry goes there.
  EXPECT_EQ(tmux->last.find("entry 20 of a million"), std::string::npos) << tmux->last;
  tmux->keys("-N 19 Down");
  ASSERT_TRUE(tmux->waitFor("row 20 of 1000000")) << tmux->last;
  EXPECT_NE(tmux->last.find("entry 20 of a million"), std::string::npos) << tmux->last;
  // Grown to the size needed, the notice goes.
  tmux->resize(90, 31);
  ASSERT_TRUE(tmux->waitFor("A million rows")) << tmux->last;
  for (int i = 0; i < 100 && tmux->last.find("needs") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tmux->last = tmux->screen();
  }
  EXPECT_EQ(tmux->last.find("needs"), std::string::npos) << tmux->last;
  tmux->keys("Escape");
  EXPECT_TRUE(tmux->waitFor("ENDED 0")) << tmux->last;
}

// The scan log of the typical box: a button that the view leaves out is named, not hidden,
// and comes into view with the current entry; in German its text fits whole.
TEST_F(HostInTmux, TheScanLogsRedButtonOnTheTypicalBox) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  testsupport::TempDir tmp;
  const std::string image = tmp / "typical";
  ASSERT_TRUE(testsupport::copyDeviceImage("typical", image));
  {
    // 18 rows in view: the list's first row and the button's are 21 apart.
    auto tmux = start({"--device", image}, 80, 20);
    ASSERT_TRUE(tmux->waitFor("Extra service menu")) << tmux->last;
    tmux->keys("3");
    ASSERT_TRUE(tmux->waitFor("terminal 80x20, needs 90x31  ·  out of view: [delete log] ↓"))
        << tmux->last;
    EXPECT_NE(tmux->last.find("red: delete log"), std::string::npos) << tmux->last;
    tmux->keys("End");
    ASSERT_TRUE(tmux->waitFor("[delete log]  ")) << tmux->last;
    EXPECT_EQ(tmux->last.find("out of view"), std::string::npos) << tmux->last;
    tmux->keys("Escape Escape");
    EXPECT_TRUE(tmux->waitFor("ENDED 0")) << tmux->last;
  }
  {
    auto tmux = start({"--device", image}, 100, 36, {"LANGUAGE=de"});
    ASSERT_TRUE(tmux->waitFor("Erweitertes Servicemenü")) << tmux->last;
    tmux->keys("3");
    ASSERT_TRUE(tmux->waitFor("red: Protokoll löschen")) << tmux->last;
    EXPECT_NE(tmux->last.find("[Protokoll löschen]"), std::string::npos) << tmux->last;
    tmux->keys("Escape Escape");
    EXPECT_TRUE(tmux->waitFor("ENDED 0")) << tmux->last;
  }
  EXPECT_TRUE(testsupport::exists(image + "/var/scaning.log"));
}

}  // namespace

#else

TEST(Terminal, NotInThisBuild) { GTEST_SKIP() << "built without the terminal front end"; }

#endif
