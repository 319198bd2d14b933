#include "terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include <curses.h>

#include "elistbox.h"
#include "emessagebox.h"
#include "eskin.h"
#include "ewindow.h"
#include "status.h"
#include "utf8.h"

namespace host {

namespace {

// The device's screen height, in toolkit units.
constexpr int screenHeight = 576;
// The skin's line height when it has none, in toolkit units.
constexpr int defaultFontSize = 20;
// How long a lone Esc waits for the rest of a key sequence, in milliseconds.
constexpr int escDelayMs = 25;
// Where to draw when standard output is not the terminal.
constexpr char controllingTerminal[] = "/dev/tty";
// Ctrl-C as the terminal delivers it in raw mode: ends the run as SIGINT would.
constexpr int ctrlC = 3;
// Failed reads in a row after which the terminal counts as gone.
constexpr int maxLostReads = 100;

constexpr char keyHelp[] =
    " arrows PgUp PgDn: move  Enter: ok  Esc: exit  F1-F4 or r g y b: colour keys  0-9";

// ---- what a fatal signal needs to give the terminal back (async-signal-safe state)

volatile std::sig_atomic_t g_active = 0;
int g_inputFd = -1;
int g_outputFd = -1;
termios g_savedTermios;
bool g_haveTermios = false;
char g_resetSequence[512];
std::size_t g_resetLength = 0;
Terminal* g_open = nullptr;

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                  SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
struct sigaction g_previous[sizeof handledSignals / sizeof handledSignals[0]];
bool g_installed[sizeof handledSignals / sizeof handledSignals[0]] = {};

// Writes the saved reset sequence and terminal modes; only async-signal-safe calls.
void restoreRaw() {
  if (!g_active) return;
  g_active = 0;
  std::size_t done = 0;
  while (done < g_resetLength) {
    const ssize_t n = ::write(g_outputFd, g_resetSequence + done, g_resetLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (g_haveTermios) tcsetattr(g_inputFd, TCSANOW, &g_savedTermios);
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  restoreRaw();
  // Hand the signal on as if we had never caught it: the default ends the process with it.
  for (std::size_t i = 0; i < sizeof handledSignals / sizeof handledSignals[0]; ++i) {
    if (handledSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  raise(sig);
  errno = savedErrno;
}

void installSignalHandlers() {
  for (std::size_t i = 0; i < sizeof handledSignals / sizeof handledSignals[0]; ++i) {
    struct sigaction previous;
    if (sigaction(handledSignals[i], nullptr, &previous) != 0) continue;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    if (sigaction(handledSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void removeSignalHandlers() {
  for (std::size_t i = 0; i < sizeof handledSignals / sizeof handledSignals[0]; ++i) {
    if (g_installed[i]) sigaction(handledSignals[i], &g_previous[i], nullptr);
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

// ---- geometry: toolkit units to cells

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The cell nearest to a position of units units at unit units per cell.
int toCell(int units, int unit) { return floorDiv(units + unit / 2, unit); }

// A rectangle of cells: rows [top, bottom), columns [left, right).
struct Cells {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool empty() const { return top >= bottom || left >= right; }
  Cells intersect(const Cells& o) const {
    return {std::max(top, o.top), std::max(left, o.left), std::min(bottom, o.bottom),
            std::min(right, o.right)};
  }
};

struct Scale {
  int rowUnits;  // the skin's line height: one row

  Cells cells(int x, int y, int w, int h) const {
    Cells c{toCell(y, rowUnits), toCell(x, unitsPerColumn), toCell(y + h, rowUnits),
            toCell(x + w, unitsPerColumn)};
    // Anything with a height shows on at least one row, anything with a width in one column.
    if (h > 0 && c.bottom <= c.top) c.bottom = c.top + 1;
    if (w > 0 && c.right <= c.left) c.right = c.left + 1;
    return c;
  }
};

// ---- text

bool g_utf8 = true;  // the terminal takes UTF-8; otherwise only ASCII is drawn

// The next character of UTF-8 text at s[i] (advancing i): U+FFFD for an invalid sequence.
wchar_t decodeUtf8(std::string_view s, std::size_t& i) {
  return static_cast<wchar_t>(utf8::decode(s, i));
}

// Draws one line of text from column col, only the part inside clip's columns on row.
void putText(int row, int col, std::string_view text, const Cells& clip, attr_t attr) {
  if (row < clip.top || row >= clip.bottom) return;
  std::wstring visible;
  int visibleStart = -1;
  int x = col;
  for (std::size_t i = 0; i < text.size() && x < clip.right;) {
    wchar_t ch = decodeUtf8(text, i);
    if (ch == L'\t') ch = L' ';
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) ch = L'?';
    if (!g_utf8 && ch > 0x7E) ch = L'?';
    int width = wcwidth(ch);
    if (width < 0) ch = L'?', width = 1;
    if (width == 0) {
      if (!visible.empty()) visible.push_back(ch);
      continue;
    }
    if (x + width > clip.right) break;
    if (x >= clip.left) {
      if (visibleStart < 0) visibleStart = x;
      visible.push_back(ch);
    } else if (x + width > clip.left) {
      // A wide character cut by the left edge: blanks for its visible half.
      if (visibleStart < 0) visibleStart = clip.left;
      visible.append(static_cast<std::size_t>(x + width - clip.left), L' ');
    }
    x += width;
  }
  if (visible.empty()) return;
  attrset(attr);
  mvaddnwstr(row, visibleStart, visible.c_str(), static_cast<int>(visible.size()));
  attrset(A_NORMAL);
}

void fill(const Cells& area, attr_t attr) {
  if (area.empty()) return;
  attrset(attr);
  for (int r = area.top; r < area.bottom; ++r) mvhline(r, area.left, ' ', area.right - area.left);
  attrset(A_NORMAL);
}

// The text's lines, without their line ends.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A list entry's text as one row: a trailing line end is not shown.
std::string_view rowText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// ---- colour keys

enum Pair : short { pairRed = 1, pairGreen, pairYellow, pairBlue };

std::optional<short> colourPair(std::string_view colour) {
  if (colour == "red") return pairRed;
  if (colour == "green") return pairGreen;
  if (colour == "yellow") return pairYellow;
  if (colour == "blue") return pairBlue;
  return std::nullopt;
}

// Draws a colour key's tag (" red ") at row, col; returns the columns it took.
int putColourTag(int row, int col, std::string_view colour, const Cells& clip) {
  if (colour.empty()) return 0;
  const std::string tag = " " + std::string(colour) + " ";
  attr_t attr = A_REVERSE | A_BOLD;
  if (has_colors()) {
    if (const auto pair = colourPair(colour)) attr = COLOR_PAIR(*pair) | A_BOLD;
  }
  putText(row, col, tag, clip, attr);
  return static_cast<int>(tag.size()) + 1;
}

// ---- widgets

struct DrawContext {
  Scale scale;
  const eWidget* focus;  // the active window's focused widget, or null
};

void drawWidget(const eWidget& w, int originX, int originY, const Cells& clip,
                const DrawContext& ctx);
void drawChildren(const eWidget& parent, int originX, int originY, const Cells& clip,
                  const DrawContext& ctx);

void drawList(const eListBoxBase& list, const Cells& area, const Cells& clip, bool focused) {
  const int count = list.getCount();
  const int rows = std::max(1, std::min(list.visibleRows(), area.bottom - area.top));
  const int current = list.getCurrentIndex();
  int top = std::clamp(list.getTop(), 0, std::max(0, count - 1));
  // The toolkit keeps the current entry in view; make sure even if its rows differ from ours.
  if (current >= 0 && current < top) top = current;
  if (current >= 0 && current >= top + rows) top = current - rows + 1;
  for (int i = 0; i < rows && top + i < count; ++i) {
    const eListBoxEntry* entry = list.entryAt(top + i);
    if (!entry) continue;
    std::string_view text;
    if (const auto* textEntry = dynamic_cast<const eListBoxEntryText*>(entry)) {
      text = textEntry->getText();
    } else {
      text = const_cast<eListBoxEntry*>(entry)->redraw(nullptr, eRect(), top + i == current);
    }
    const int row = area.top + i;
    const bool highlighted = top + i == current;
    const attr_t attr = highlighted ? (focused ? A_REVERSE : A_BOLD | A_UNDERLINE) : A_NORMAL;
    if (highlighted) fill(Cells{row, area.left, row + 1, area.right}.intersect(clip), attr);
    putText(row, area.left, rowText(text), clip, attr);
  }
  // More above or below the rows shown.
  auto mark = [&](int row, chtype arrow) {
    const int col = area.right - 1;
    if (area.right - area.left > 2 && row >= clip.top && row < clip.bottom && col >= clip.left &&
        col < clip.right)
      mvaddch(row, col, arrow);
  };
  if (top > 0) mark(area.top, ACS_UARROW);
  if (top + rows < count) mark(area.top + rows - 1, ACS_DARROW);
}

void drawLabel(const eLabel& label, const Cells& area, const Cells& clip, attr_t attr) {
  int col = area.left;
  const auto lines = splitLines(label.getText());
  if (!label.getShortcutPixmap().empty())
    col += putColourTag(area.top, col, label.getShortcutPixmap(), clip);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = area.top + static_cast<int>(i);
    if (row >= area.bottom) break;
    putText(row, col, lines[i], clip, attr);
  }
}

void drawButton(const eButton& button, const Cells& area, const Cells& clip, bool focused) {
  const attr_t attr = focused ? A_REVERSE | A_BOLD : A_NORMAL;
  const Cells row{area.top, area.left, area.top + 1, area.right};
  fill(row.intersect(clip), attr);
  std::string colour = button.getShortcut();
  if (colour.empty()) colour = button.getShortcutPixmap();
  int col = area.left;
  col += putColourTag(area.top, col, colour, clip);
  const std::string text = "[" + std::string(rowText(button.getText())) + "]";
  const int room = area.right - col;
  // Centred in what is left of the button.
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const int w = wcwidth(decodeUtf8(text, i));
    width += w > 0 ? w : 0;
  }
  if (room > width) col += (room - width) / 2;
  putText(area.top, col, text, clip, attr);
}

void drawWidget(const eWidget& w, int originX, int originY, const Cells& clip,
                const DrawContext& ctx) {
  if (!w.isVisible()) return;
  const int x = originX + w.getPosition().x();
  const int y = originY + w.getPosition().y();
  const Cells area = ctx.scale.cells(x, y, w.getSize().width(), w.getSize().height());
  const Cells inside = area.intersect(clip);
  const bool focused = &w == ctx.focus;
  if (!inside.empty()) {
    if (const auto* list = dynamic_cast<const eListBoxBase*>(&w)) {
      drawList(*list, area, inside, focused);
    } else if (const auto* button = dynamic_cast<const eButton*>(&w)) {
      drawButton(*button, area, inside, focused);
    } else if (const auto* label = dynamic_cast<const eLabel*>(&w)) {
      drawLabel(*label, area, inside, A_NORMAL);
    } else if (!w.getText().empty()) {
      for (const auto& line : splitLines(w.getText())) {
        putText(area.top, area.left, line, inside, A_NORMAL);
        break;
      }
    }
  }
  drawChildren(w, x, y, inside, ctx);
}

void drawChildren(const eWidget& parent, int originX, int originY, const Cells& clip,
                  const DrawContext& ctx) {
  // Buttons last: a text that runs over one must not hide which key presses it.
  for (const bool buttons : {false, true}) {
    for (const eWidget* child : parent.getChildren()) {
      if ((dynamic_cast<const eButton*>(child) != nullptr) == buttons)
        drawWidget(*child, originX, originY, clip, ctx);
    }
  }
}

// A top-level window: its frame, the title above the client area, then its children.
void drawWindow(const eWidget& window, bool active, const Cells& screen, const Scale& scale) {
  const eRect client = window.getClientRect();
  const Cells area = scale.cells(client.left(), client.top(), client.width(), client.height());
  const Cells frame{area.top - 2, area.left - 1, area.bottom + 1, area.right + 1};
  fill(frame.intersect(screen), A_NORMAL);

  const attr_t frameAttr = active ? A_BOLD : A_DIM;
  auto at = [&](int r, int c) { return r >= screen.top && r < screen.bottom && c >= screen.left && c < screen.right; };
  attrset(frameAttr);
  for (int c = frame.left + 1; c < frame.right - 1; ++c) {
    if (at(frame.top, c)) mvaddch(frame.top, c, ACS_HLINE);
    if (at(frame.bottom - 1, c)) mvaddch(frame.bottom - 1, c, ACS_HLINE);
  }
  for (int r = frame.top + 1; r < frame.bottom - 1; ++r) {
    if (at(r, frame.left)) mvaddch(r, frame.left, ACS_VLINE);
    if (at(r, frame.right - 1)) mvaddch(r, frame.right - 1, ACS_VLINE);
  }
  if (at(frame.top, frame.left)) mvaddch(frame.top, frame.left, ACS_ULCORNER);
  if (at(frame.top, frame.right - 1)) mvaddch(frame.top, frame.right - 1, ACS_URCORNER);
  if (at(frame.bottom - 1, frame.left)) mvaddch(frame.bottom - 1, frame.left, ACS_LLCORNER);
  if (at(frame.bottom - 1, frame.right - 1))
    mvaddch(frame.bottom - 1, frame.right - 1, ACS_LRCORNER);
  attrset(A_NORMAL);

  // The title bar: one row above the client area.
  const Cells titleRow = Cells{area.top - 1, area.left, area.top, area.right}.intersect(screen);
  const attr_t titleAttr = active ? A_REVERSE | A_BOLD : A_BOLD;
  fill(titleRow, titleAttr);
  std::string title = std::string(rowText(window.getText()));
  if (const auto* box = dynamic_cast<const eMessageBox*>(&window)) {
    if (title.empty()) title = box->getCaption();
  }
  putText(area.top - 1, area.left + 1, title, titleRow, titleAttr);

  const DrawContext ctx{scale, active ? window.getEffectiveFocus() : nullptr};
  const Cells inside = area.intersect(screen);
  drawChildren(window, client.left(), client.top(), inside, ctx);
}

// The help text of the current entry of the focused list, when no widget of its window
// shows it.
std::string_view focusedHelp(const eWidget& active) {
  const auto* list = dynamic_cast<const eListBoxBase*>(active.getEffectiveFocus());
  if (!list || list->getDescr()) return {};
  const eListBoxEntry* entry = list->getCurrentEntry();
  if (!entry) return {};
  std::string_view help = entry->getHelpText();
  while (!help.empty() && help.front() == ' ') help.remove_prefix(1);
  return help;
}

std::optional<int> keyOf(int ch) {
  switch (ch) {
    case KEY_UP: return rcUp;
    case KEY_DOWN: return rcDown;
    case KEY_LEFT: return rcLeft;
    case KEY_RIGHT: return rcRight;
    case KEY_PPAGE: return rcPageUp;
    case KEY_NPAGE: return rcPageDown;
    case '\n': case '\r': case KEY_ENTER: return rcOk;
    case 27: case KEY_BACKSPACE: case 127: case 8: return rcExit;
    case 'r': case 'R': return rcRed;
    case 'g': case 'G': return rcGreen;
    case 'y': case 'Y': return rcYellow;
    case 'b': case 'B': return rcBlue;
    default: break;
  }
  if (ch == KEY_F(1)) return rcRed;
  if (ch == KEY_F(2)) return rcGreen;
  if (ch == KEY_F(3)) return rcYellow;
  if (ch == KEY_F(4)) return rcBlue;
  if (ch >= '0' && ch <= '9') return rc0 + (ch - '0');
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(EventLog& log, int ttyFd, std::string& error) {
  std::FILE* input = stdin;
  std::FILE* output = stdout;
  bool ownOutput = false;
  if (ttyFd >= 0) {
    // Streams of their own on copies of the descriptor, closed with the terminal.
    const int in = isatty(ttyFd) ? ::fcntl(ttyFd, F_DUPFD_CLOEXEC, 3) : -1;
    const int out = in >= 0 ? ::fcntl(ttyFd, F_DUPFD_CLOEXEC, 3) : -1;
    input = in >= 0 ? ::fdopen(in, "r") : nullptr;
    output = out >= 0 ? ::fdopen(out, "w") : nullptr;
    if (!input || !output) {
      error = std::string("cannot use the terminal descriptor ") + std::to_string(ttyFd) + ": " +
              std::strerror(errno ? errno : ENOTTY);
      if (input) std::fclose(input);
      else if (in >= 0) ::close(in);
      if (output) std::fclose(output);
      else if (out >= 0) ::close(out);
      return nullptr;
    }
    ownOutput = true;
  } else if (!isatty(STDIN_FILENO)) {
    error = "standard input is not a terminal: give the keys with --keys";
    return nullptr;
  } else if (!isatty(STDOUT_FILENO)) {
    output = std::fopen(controllingTerminal, "we");
    if (!output) {
      error = std::string("no terminal to draw on (") + controllingTerminal + ": " +
              std::strerror(errno) + ")";
      return nullptr;
    }
    ownOutput = true;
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
    if (ownOutput) std::fclose(output);
    if (input != stdin) std::fclose(input);
    return nullptr;
  }
  set_term(screen);
  g_resetLength = 0;
  appendCapability("sgr0");
  appendCapability("cnorm");
  appendCapability("rmkx");
  appendCapability("rmcup");
  g_active = 1;

  // Ctrl-C arrives as a key, so that the terminal is given back before the run ends.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(escDelayMs);
  // Terminals that stay in cursor mode send these instead of the keypad's sequences.
  static const struct {
    const char* sequence;
    int key;
  } extraKeys[] = {
      {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},
      {"\x1b[D", KEY_LEFT},   {"\x1bOA", KEY_UP},      {"\x1bOB", KEY_DOWN},
      {"\x1bOC", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},    {"\x1b[5~", KEY_PPAGE},
      {"\x1b[6~", KEY_NPAGE}, {"\x1bOP", KEY_F(1)},    {"\x1bOQ", KEY_F(2)},
      {"\x1bOR", KEY_F(3)},   {"\x1bOS", KEY_F(4)},    {"\x1b[11~", KEY_F(1)},
      {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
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
  const char* codeset = nl_langinfo(CODESET);
  g_utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

  std::unique_ptr<Terminal> terminal(new Terminal(log, screen, input, output, ownOutput));
  g_open = terminal.get();
  static bool atExitRegistered = false;
  if (!atExitRegistered) atExitRegistered = std::atexit(closeAtExit) == 0;
  return terminal;
}

Terminal::Terminal(EventLog& log, void* screen, std::FILE* input, std::FILE* output,
                   bool ownOutput)
    : m_log(log), m_screen(screen), m_input(input), m_output(output), m_ownOutput(ownOutput) {}

Terminal::~Terminal() { close(); }

void Terminal::close() {
  if (!m_screen) return;
  if (g_active) {
    endwin();
    g_active = 0;
  }
  removeSignalHandlers();
  delscreen(static_cast<SCREEN*>(m_screen));
  m_screen = nullptr;
  if (m_ownOutput) std::fclose(m_output);
  m_output = nullptr;
  if (m_input && m_input != stdin) std::fclose(m_input);
  m_input = nullptr;
  if (g_open == this) g_open = nullptr;
}

void Terminal::debugLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_lastDebug = std::string(text);
}

void Terminal::childOutput(std::string_view line) {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_lastDebug = std::string(line);
}

void Terminal::draw(const eWidget& active) {
  erase();
  int fontSize = eSkin::getActive()->queryValue("fontsize", defaultFontSize);
  if (fontSize <= 0) fontSize = defaultFontSize;
  const Scale scale{fontSize};
  const Cells screen{0, 0, LINES, COLS};
  for (const eWidget* w : toolkit::topLevels()) {
    if (w->isVisible()) drawWindow(*w, w == &active, screen, scale);
  }

  // The status rows below the device's screen, where there is room for them.
  const int screenRows = (screenHeight + fontSize - 1) / fontSize;
  const Cells full{0, 0, LINES, COLS};
  if (LINES >= screenRows + 2) {
    std::string status;
    {
      std::lock_guard<std::mutex> lock(m_statusMutex);
      status = m_lastDebug;
    }
    std::string_view note = focusedHelp(active);
    if (note.empty()) note = status;
    putText(LINES - 2, 0, note, full, A_DIM);
  }
  if (LINES >= screenRows + 1) {
    fill(Cells{LINES - 1, 0, LINES, COLS}, A_REVERSE);
    putText(LINES - 1, 0, keyHelp, full, A_REVERSE);
  }
  refresh();
}

int Terminal::nextKey(eWidget& window, int depth) {
  m_log.wait(window, depth);
  for (;;) {
    draw(window);
    const int ch = getch();
    if (ch == ERR) {
      if (errno == EINTR) continue;
      // The terminal is gone (closed or hung up): every wait gets exit, then the run stops.
      if (++m_lostReads > maxLostReads) {
        close();
        std::fprintf(stderr, "extramenu-host: the terminal is gone and the plug-in still waits\n");
        _exit(statusKeysExhausted);
      }
      m_log.key(rcExit);
      return rcExit;
    }
    m_lostReads = 0;
    if (ch == KEY_RESIZE) continue;
    if (ch == ctrlC) {
      close();
      std::raise(SIGINT);
      _exit(128 + SIGINT);
    }
    if (const auto key = keyOf(ch)) {
      m_log.key(*key);
      return *key;
    }
  }
}

}  // namespace host
