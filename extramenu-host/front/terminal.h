// The terminal front end: paints the scenes that the run inside sends with ncurses and reads
// the user's keys. It lives in the host outside; the run inside never sees the terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fd.h"
#include "runtime.h"
#include "scenetext.h"

namespace host {

// The terminal on standard input, opened anew for reading and writing without making it a
// controlling terminal; throws StartError when standard input is none.
UniqueFd openUserTerminal();

class Terminal {
 public:
  // Takes over the open terminal descriptor ttyFd for both the keys and the drawing (the
  // process need not have a controlling terminal). Null with error set when it cannot.
  static std::unique_ptr<Terminal> open(int ttyFd, std::string& error);

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // What the user did.
  struct Input {
    enum Kind {
      none,       // nothing (yet)
      press,      // a key the toolkit knows, in key
      first,      // Home: the focused list's first entry
      last,       // End: its last entry
      interrupt,  // Ctrl-C
      suspend,    // Ctrl-Z
      gone,       // the terminal was closed or hung up
    };
    Kind kind = none;
    int key = 0;
  };

  // The descriptor to wait on for the user's keys.
  int fd() const;
  // Reads what the user typed; revents is what the last poll saw on fd().
  Input read(short revents);

  // Paints the scene of a wait; window names the waiting window (a debug line stays while
  // it is on top). again: the same wait's scene anew (after Home or End).
  void show(const toolkit::Scene& scene, std::uint64_t window, bool again);
  // One eDebug line and the window that was on top when it came, and the latest line that the
  // plug-in's child processes wrote, for the status row: drawn by drawIfChanged, so that many
  // lines at once cost one drawing.
  void debugLine(std::string_view text, std::uint64_t owner);
  void childOutput(std::string_view line);
  void drawIfChanged();
  // The run inside has given no scene for a while: the status row says so and names the keys
  // that end the run.
  void setBusy(bool busy);
  // Takes a changed size of the terminal, also without SIGWINCH, and paints anew.
  void checkSize();

  // Gives the terminal back as it was for a while (the process is about to stop: Ctrl-Z),
  // and takes it again, drawing everything anew.
  void suspend();
  void resume();

  // Gives the terminal back as it was; also done at exit and on a fatal signal.
  void close();
  // Closes the terminal that is open, if any (for the last words of a run).
  static void closeOpen();

 private:
  Terminal(void* screen, std::FILE* input, std::FILE* output);

  void draw();
  // Moves the view of a terminal smaller than the screen so that the focus (and, where there
  // is room, the buttons and the whole window) is in it.
  void follow(const CellScreen& screen, int viewRows, int viewCols);
  // The row of notes under the screen: a terminal too small, buttons out of view, the list's
  // position, the children's and the debug log's latest lines; or that the box is busy.
  CellGrid notes(const toolkit::Scene& scene, const CellScreen& screen, int viewRows,
                 int viewCols) const;
  // Paints cells of grid from (gridRow, gridCol) on at the terminal's row and column on.
  void paint(const CellGrid& grid, int gridRow, int gridCol, int row, int col, int rows, int cols);

  void* m_screen;  // the ncurses SCREEN
  std::FILE* m_input;
  std::FILE* m_output;
  bool m_unicode = true;
  std::optional<toolkit::Scene> m_scene;
  std::uint64_t m_window = 0;
  bool m_busy = false;
  // Lines came since the last drawing.
  bool m_changed = false;
  // The eDebug line and the window on top of the loops when it came.
  std::string m_debug;
  std::uint64_t m_debugOwner = 0;
  std::string m_childLine;
  // The part of the screen in view, in cells.
  int m_viewTop = 0;
  int m_viewLeft = 0;
};

}  // namespace host
