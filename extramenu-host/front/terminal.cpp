#include "terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "scene.h"
#include "signals.h"
#include "utf8.h"

namespace host {

namespace {

// How long a lone Esc waits for the rest of a key sequence, in milliseconds.
constexpr int escDelayMs = 25;
// The controlling terminal, when standard input has no name to open it by.
constexpr char controllingTerminal[] = "/dev/tty";
// Keys as the terminal delivers them in raw mode: Ctrl-C ends the run as SIGINT would,
// Ctrl-L draws everything anew, Ctrl-Z stops the host as SIGTSTP would.
constexpr int ctrlC = 3;
constexpr int ctrlL = 12;
constexpr int ctrlZ = 26;
// The most of a child's line that is kept (bytes); the status row shows what fits.
constexpr std::size_t maxNoteBytes = 4096;
// The rows under the device's screen: the notes, then the keys.
constexpr int statusRows = 2;

// ---- what a fatal signal needs to give the terminal back (async-signal-safe state)

volatile std::sig_atomic_t g_active = 0;
int g_inputFd = -1;
int g_outputFd = -1;
termios g_savedTermios;
bool g_haveTermios = false;
char g_resetSequence[512];
std::size_t g_resetLength = 0;
Terminal* g_open = nullptr;
// Room for the handler when the stack itself has overflowed.
alignas(16) char g_signalStack[1 << 16];

constexpr std::size_t handledCount = sizeof fatalSignals / sizeof fatalSignals[0];
struct sigaction g_previous[handledCount];
bool g_installed[handledCount] = {};

// Writes the saved reset sequence and terminal modes; only async-signal-safe calls.
void restoreRaw() {
  if (!g_active) return;
  g_active = 0;
  // writeAll makes only write calls.
  writeAll(g_outputFd, std::string_view(g_resetSequence, g_resetLength));
  if (g_haveTermios) tcsetattr(g_inputFd, TCSANOW, &g_savedTermios);
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  restoreRaw();
  // Hand the signal on as if we had never caught it: the default ends the process with it
  // once this handler returns (a crash happens again and ends it).
  for (std::size_t i = 0; i < handledCount; ++i) {
    if (fatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  raise(sig);
  errno = savedErrno;
}

void installSignalHandlers() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = g_signalStack;
    ours.ss_size = sizeof g_signalStack;
    sigaltstack(&ours, nullptr);
  }
  for (std::size_t i = 0; i < handledCount; ++i) {
    struct sigaction previous;
    if (sigaction(fatalSignals[i], nullptr, &previous) != 0) continue;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(fatalSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void removeSignalHandlers() {
  for (std::size_t i = 0; i < handledCount; ++i) {
    if (g_installed[i]) sigaction(fatalSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

void closeAtExit() {
  if (g_open) g_open->close();
}

// Appends the terminfo string capability name, without its padding, to the reset sequence.
void appendCapability(const char* name) {
  const char* cap = tigetstr(name);
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = cap; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close) {
        p = close;
        continue;
      }
    }
    if (g_resetLength + 1 >= sizeof g_resetSequence) return;
    g_resetSequence[g_resetLength++] = *p;
  }
}

// ---- painting cells

enum Pair : short { pairRed = 1, pairGreen, pairYellow, pairBlue };

short pairOf(toolkit::ColourKey key) {
  switch (key) {
    case toolkit::ColourKey::red:
      return pairRed;
    case toolkit::ColourKey::green:
      return pairGreen;
    case toolkit::ColourKey::yellow:
      return pairYellow;
    case toolkit::ColourKey::blue:
      return pairBlue;
    case toolkit::ColourKey::none:
      break;
  }
  return 0;
}

attr_t attrOf(unsigned attr) {
  attr_t a = A_NORMAL;
  if (attr & attrBold) a |= A_BOLD;
  if (attr & attrDim) a |= A_DIM;
  if (attr & attrReverse) a |= A_REVERSE;
  if (attr & attrUnderline) a |= A_UNDERLINE;
  return a;
}

// The terminal's own line characters for the frame and the marks, where it takes no UTF-8.
std::optional<chtype> lineCharacter(const std::string& glyph) {
  if (glyph == "─") return ACS_HLINE;
  if (glyph == "│") return ACS_VLINE;
  if (glyph == "┌") return ACS_ULCORNER;
  if (glyph == "┐") return ACS_URCORNER;
  if (glyph == "└") return ACS_LLCORNER;
  if (glyph == "┘") return ACS_LRCORNER;
  if (glyph == "↑") return ACS_UARROW;
  if (glyph == "↓") return ACS_DARROW;
  return std::nullopt;
}

// The terminal's keys and the toolkit's keys they are.
// clang-format off
const struct {
  int ch;
  int key;
} keyTable[] = {
    {KEY_UP, rcUp},         {KEY_DOWN, rcDown},     {KEY_LEFT, rcLeft},    {KEY_RIGHT, rcRight},
    {KEY_PPAGE, rcPageUp},  {KEY_NPAGE, rcPageDown},
    {'\n', rcOk},           {'\r', rcOk},           {KEY_ENTER, rcOk},
    {27, rcExit},           {KEY_BACKSPACE, rcExit}, {127, rcExit},        {8, rcExit},
    {'r', rcRed},           {'R', rcRed},           {KEY_F(1), rcRed},
    {'g', rcGreen},         {'G', rcGreen},         {KEY_F(2), rcGreen},
    {'y', rcYellow},        {'Y', rcYellow},        {KEY_F(3), rcYellow},
    {'b', rcBlue},          {'B', rcBlue},          {KEY_F(4), rcBlue},
};
// clang-format on

std::optional<int> keyOf(int ch) {
  for (const auto& entry : keyTable) {
    if (entry.ch == ch) return entry.key;
  }
  if (ch >= '0' && ch <= '9') return rc0 + (ch - '0');
  return std::nullopt;
}

// A line as the status row shows it, of at most maxNoteBytes of text.
std::string noteText(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() > maxNoteBytes) line = line.substr(0, maxNoteBytes);
  return toolkit::displayText(line);
}

// Moves offset, as little as it must, so that [lo, hi) of the wanted ranges is in a view of
// view cells out of total: the first range, then as many of the others as fit with it.
void followAxis(int& offset, int view, int total, const std::vector<std::pair<int, int>>& wanted) {
  if (total <= view || view <= 0) {
    offset = 0;
    return;
  }
  if (!wanted.empty()) {
    int lo = wanted.front().first;
    int hi = wanted.front().second;
    for (std::size_t i = 1; i < wanted.size(); ++i) {
      const int wideLo = std::min(lo, wanted[i].first);
      const int wideHi = std::max(hi, wanted[i].second);
      if (wideHi - wideLo <= view) lo = wideLo, hi = wideHi;
    }
    if (hi - lo > view) hi = lo + view;
    if (offset > lo) offset = lo;
    if (offset + view < hi) offset = hi - view;
  }
  offset = std::clamp(offset, 0, total - view);
}

// The modes, keys and colours of the screen that ncurses has just taken.
void setUpScreen() {
  // Ctrl-C arrives as a key, so that the terminal is given back before the run ends.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // The wait for a key polls the terminal itself (and the children's lines).
  nodelay(stdscr, TRUE);
  set_escdelay(escDelayMs);
  // Terminals that stay in cursor mode send these instead of the keypad's sequences.
  static const struct {
    const char* sequence;
    int key;
  } extraKeys[] = {
      {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1b[C", KEY_RIGHT},
      {"\x1b[D", KEY_LEFT},   {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},
      {"\x1bOC", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},   {"\x1b[5~", KEY_PPAGE},
      {"\x1b[6~", KEY_NPAGE}, {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},
      {"\x1bOR", KEY_F(3)},   {"\x1bOS", KEY_F(4)},   {"\x1b[11~", KEY_F(1)},
      {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)},
      {"\x1b[H", KEY_HOME},   {"\x1b[F", KEY_END},    {"\x1bOH", KEY_HOME},
      {"\x1bOF", KEY_END},    {"\x1b[1~", KEY_HOME},  {"\x1b[4~", KEY_END},
      {"\x1b[7~", KEY_HOME},  {"\x1b[8~", KEY_END},
  };
  for (const auto& extra : extraKeys) {
    if (key_defined(extra.sequence) == 0) define_key(extra.sequence, extra.key);
  }
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(pairRed, COLOR_BLACK, COLOR_RED);
    init_pair(pairGreen, COLOR_BLACK, COLOR_GREEN);
    init_pair(pairYellow, COLOR_BLACK, COLOR_YELLOW);
    init_pair(pairBlue, COLOR_WHITE, COLOR_BLUE);
  }
}

}  // namespace

UniqueFd openUserTerminal() {
  if (!isatty(STDIN_FILENO))
    throw StartError("standard input is not a terminal: give the keys with --keys");
  const char* name = ttyname(STDIN_FILENO);
  UniqueFd fd(name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (!fd) fd.reset(::open(controllingTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd || !isatty(fd.get())) {
    throw StartError(std::string("cannot open the terminal for drawing (") +
                     (name ? name : controllingTerminal) + ": " + std::strerror(errno) + ")");
  }
  return fd;
}

std::unique_ptr<Terminal> Terminal::open(int ttyFd, std::string& error) {
  if (!isatty(ttyFd)) {
    error = "descriptor " + std::to_string(ttyFd) + " is not a terminal";
    return nullptr;
  }
  // Streams of their own, so that closing them leaves the caller's descriptor open.
  UniqueFd in(::fcntl(ttyFd, F_DUPFD_CLOEXEC, 3));
  UniqueFd out(::fcntl(ttyFd, F_DUPFD_CLOEXEC, 3));
  std::FILE* input = in ? ::fdopen(in.get(), "r") : nullptr;
  if (input) in.release();
  std::FILE* output = out ? ::fdopen(out.get(), "w") : nullptr;
  if (output) out.release();
  const auto release = [&] {
    if (input) std::fclose(input);
    if (output) std::fclose(output);
  };
  if (!input || !output) {
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    release();
    return nullptr;
  }
  g_inputFd = fileno(input);
  g_outputFd = fileno(output);
  g_haveTermios = tcgetattr(g_inputFd, &g_savedTermios) == 0;

  // Ours before ncurses starts, so that it adds none of its own and a signal ends the run
  // as it would have without us.
  installSignalHandlers();
  SCREEN* screen = newterm(nullptr, output, input);
  if (!screen) {
    removeSignalHandlers();
    const char* term = std::getenv("TERM");
    error = std::string("the terminal type '") + (term ? term : "") + "' cannot be used";
    release();
    return nullptr;
  }
  set_term(screen);
  g_resetLength = 0;
  appendCapability("sgr0");
  appendCapability("cnorm");
  appendCapability("rmkx");
  appendCapability("rmcup");
  g_active = 1;

  setUpScreen();

  std::unique_ptr<Terminal> terminal(new Terminal(screen, input, output));
  const char* codeset = nl_langinfo(CODESET);
  terminal->m_unicode =
      codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  g_open = terminal.get();
  static bool atExitRegistered = false;
  if (!atExitRegistered) atExitRegistered = std::atexit(closeAtExit) == 0;
  return terminal;
}

Terminal::Terminal(void* screen, std::FILE* input, std::FILE* output)
    : m_screen(screen), m_input(input), m_output(output) {}

Terminal::~Terminal() { close(); }

void Terminal::closeOpen() {
  if (g_open) g_open->close();
}

int Terminal::fd() const { return m_input ? fileno(m_input) : -1; }

void Terminal::close() {
  if (!m_screen) return;
  if (g_active) {
    endwin();
    g_active = 0;
  }
  removeSignalHandlers();
  delscreen(static_cast<SCREEN*>(m_screen));
  m_screen = nullptr;
  std::fclose(m_output);
  std::fclose(m_input);
  m_output = m_input = nullptr;
  if (g_open == this) g_open = nullptr;
}

void Terminal::suspend() {
  if (!m_screen || !g_active) return;
  // The modes, cursor, keypad and screen as the shell had them.
  endwin();
  g_active = 0;
}

void Terminal::resume() {
  if (!m_screen || g_active) return;
  g_active = 1;
  // The next refresh takes the terminal again; what it shows now is the shell's.
  clearok(curscr, TRUE);
  winsize size{};
  if (::ioctl(fileno(m_output), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row != LINES || size.ws_col != COLS))
    resize_term(size.ws_row, size.ws_col);
  draw();
}

void Terminal::debugLine(std::string_view text, std::uint64_t owner) {
  m_debug = noteText(text);
  m_debugOwner = owner;
  m_changed = true;
}

void Terminal::childOutput(std::string_view line) {
  m_childLine = noteText(line);
  m_changed = true;
}

void Terminal::drawIfChanged() {
  if (m_changed) draw();
}

void Terminal::setBusy(bool busy) {
  if (busy == m_busy) return;
  m_busy = busy;
  draw();
}

void Terminal::show(const toolkit::Scene& scene, std::uint64_t window, bool again) {
  // A debug line belongs to the window that was on top when it came.
  if (!again && m_debugOwner != window) {
    m_debug.clear();
    m_debugOwner = 0;
  }
  m_scene = scene;
  m_window = window;
  m_busy = false;
  draw();
}

void Terminal::checkSize() {
  winsize size{};
  if (::ioctl(fileno(m_output), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return;
  if (size.ws_row == LINES && size.ws_col == COLS) return;
  resize_term(size.ws_row, size.ws_col);
  // What the terminal kept of the old screen is anybody's guess: all of it is drawn anew.
  clearok(curscr, TRUE);
  draw();
}

void Terminal::follow(const CellScreen& screen, int viewRows, int viewCols) {
  std::vector<std::pair<int, int>> rows;
  std::vector<std::pair<int, int>> cols;
  const auto want = [&](const CellRect& r) {
    if (r.empty()) return;
    rows.emplace_back(r.top, r.bottom);
    cols.emplace_back(r.left, r.right);
  };
  want(screen.focus.empty() ? screen.window : screen.focus);
  for (const auto& button : screen.buttons) want(button);
  want(screen.window);
  followAxis(m_viewTop, viewRows, screen.grid.rows(), rows);
  followAxis(m_viewLeft, viewCols, screen.grid.cols(), cols);
}

CellGrid Terminal::notes(const toolkit::Scene& scene, const CellScreen& screen, int viewRows,
                         int viewCols) const {
  CellGrid row(1, COLS, m_unicode);
  const CellRect all{0, 0, 1, COLS};
  const std::string separator = m_unicode ? "  ·  " : "  |  ";
  int col = 0;
  const auto add = [&](const std::string& text, unsigned attr) {
    if (text.empty()) return;
    if (col > 0) col = row.put(0, col, separator, all, attrDim);
    col = row.put(0, col, fitColumns(text, COLS - col, m_unicode), all, attr);
  };

  const int needRows = screen.grid.rows() + statusRows;
  const int needCols = screen.grid.cols();
  if (LINES < needRows || COLS < needCols) {
    add("terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) + ", needs " +
            std::to_string(needCols) + "x" + std::to_string(needRows),
        attrBold);
  }
  // The waiting window's buttons that the view leaves out, and which way they lie.
  std::string hidden;
  for (std::size_t i = 0; i < screen.buttons.size(); ++i) {
    const CellRect& b = screen.buttons[i];
    const char* way = nullptr;
    if (b.bottom > m_viewTop + viewRows) way = m_unicode ? "↓" : "(below)";
    if (b.top < m_viewTop) way = m_unicode ? "↑" : "(above)";
    if (b.right > m_viewLeft + viewCols) way = m_unicode ? "→" : "(right)";
    if (b.left < m_viewLeft) way = m_unicode ? "←" : "(left)";
    if (!way) continue;
    hidden += (hidden.empty() ? "" : " ") + ("[" + screen.buttonTexts[i] + "] " + way);
  }
  if (!hidden.empty()) add("out of view: " + hidden, attrBold);
  if (m_busy)
    add(std::string("waiting for the box") + (m_unicode ? "…" : "...") + "  Ctrl-C: end the run",
        attrBold);
  add(listPosition(scene.status), 0);
  add(m_childLine, attrDim);
  add(m_debug, attrDim);
  return row;
}

void Terminal::paint(const CellGrid& grid, int gridRow, int gridCol, int row, int col, int rows,
                     int cols) {
  const bool colours = has_colors();
  for (int r = 0; r < rows && gridRow + r < grid.rows(); ++r) {
    for (int c = 0; c < cols && gridCol + c < grid.cols(); ++c) {
      const Cell& cell = grid.at(gridRow + r, gridCol + c);
      const bool rightHalf = cell.glyph.empty();
      // A wide character shows only whole: not when the view cuts off one of its halves.
      const bool wide =
          gridCol + c + 1 < grid.cols() && grid.at(gridRow + r, gridCol + c + 1).glyph.empty();
      if (rightHalf && c > 0) continue;
      attr_t attr = attrOf(cell.attr);
      short pair = 0;
      if (cell.colour != toolkit::ColourKey::none) {
        if (colours) {
          pair = pairOf(cell.colour);
        } else {
          attr |= A_REVERSE;
        }
      }
      std::string glyph = cell.glyph;
      if (rightHalf || (wide && c + 1 >= cols)) glyph = " ";
      if (!m_unicode) {
        if (const auto line = lineCharacter(glyph)) {
          mvaddch(row + r, col + c, *line | attr | COLOR_PAIR(pair));
          continue;
        }
        if (glyph.size() != 1) glyph = "?";
      }
      // The character and up to CCHARW_MAX - 1 combining marks.
      wchar_t text[CCHARW_MAX + 1] = {};
      std::size_t n = 0;
      for (std::size_t i = 0; i < glyph.size() && n < CCHARW_MAX;)
        text[n++] = static_cast<wchar_t>(utf8::decode(glyph, i));
      cchar_t shown;
      if (setcchar(&shown, text, attr, pair, nullptr) == OK) mvadd_wch(row + r, col + c, &shown);
    }
  }
}

void Terminal::draw() {
  m_changed = false;
  if (!m_screen) return;
  const toolkit::Scene blank;
  const toolkit::Scene& scene = m_scene ? *m_scene : blank;
  const CellScreen screen = layOut(scene, m_unicode);
  const int status = std::clamp(LINES - 1, 0, statusRows);
  const int viewRows = LINES - status;
  const int viewCols = COLS;
  follow(screen, viewRows, viewCols);
  erase();
  paint(screen.grid, m_viewTop, m_viewLeft, 0, 0, viewRows, viewCols);
  if (status >= 2) paint(notes(scene, screen, viewRows, viewCols), 0, 0, LINES - 2, 0, 1, COLS);
  if (status >= 1) {
    CellGrid keys(1, COLS, m_unicode);
    keys.fill(CellRect{0, 0, 1, COLS}, attrReverse);
    keys.put(0, 0, fitColumns(" " + keyHelp(scene.status, m_unicode), COLS, m_unicode),
             CellRect{0, 0, 1, COLS}, attrReverse);
    paint(keys, 0, 0, LINES - 1, 0, 1, COLS);
  }
  refresh();
}

Terminal::Input Terminal::read(short revents) {
  for (;;) {
    const int ch = getch();
    if (ch == ERR) {
      int pending = 0;
      const bool gone =
          (revents & (POLLHUP | POLLERR | POLLNVAL)) ||
          (revents & POLLIN && ::ioctl(fd(), FIONREAD, &pending) == 0 && pending == 0);
      return {gone ? Input::gone : Input::none, 0};
    }
    revents = 0;
    if (ch == KEY_RESIZE || ch == ctrlL) {
      clearok(curscr, TRUE);
      draw();
      continue;
    }
    if (ch == KEY_HOME) return {Input::first, 0};
    if (ch == KEY_END) return {Input::last, 0};
    if (ch == ctrlC) return {Input::interrupt, 0};
    if (ch == ctrlZ) return {Input::suspend, 0};
    if (const auto key = keyOf(ch)) return {Input::press, *key};
  }
}

}  // namespace host
