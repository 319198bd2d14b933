// The terminal front end: paints the scene (toolkit::compose) with ncurses and reads the keys.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "eventlog.h"
#include "runtime.h"
#include "scenetext.h"

namespace host {

class Terminal : public toolkit::KeySource {
 public:
  // Takes over a terminal: the open terminal descriptor ttyFd for both the keys and the
  // drawing (the process need not have a controlling terminal), or with ttyFd -1 the one on
  // standard input (drawing on standard output, or on /dev/tty when standard output is
  // redirected). Null with error set when there is none to use.
  static std::unique_ptr<Terminal> open(EventLog& log, int ttyFd, std::string& error);
  static std::unique_ptr<Terminal> open(EventLog& log, std::string& error) {
    return open(log, -1, error);
  }

  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Paints the scene while window waits, then waits for a key the toolkit knows. Home and End
  // make the focused list's first or last entry current without ending the wait.
  int nextKey(eWidget& window, int depth) override;

  // One eDebug line: shown in the status row while the window on top when it came stays there.
  void debugLine(std::string_view text);

  // The latest line that the plug-in's child processes wrote, for the status row. Callable
  // from any thread while the terminal lives; a wait for a key shows it at once.
  void childOutput(std::string_view line);

  // Gives the terminal back as it was; also done at exit and on a fatal signal.
  void close();

 private:
  Terminal(EventLog& log, void* screen, std::FILE* input, std::FILE* output, bool ownInput,
           bool ownOutput, int wakeRead, int wakeWrite);

  void draw(const toolkit::Scene& scene);
  // Moves the view of a terminal smaller than the screen so that the focus (and, where there
  // is room, the buttons and the whole window) is in it.
  void follow(const CellScreen& screen, int viewRows, int viewCols);
  // Takes a changed size of the terminal, also without SIGWINCH.
  void checkSize();
  // The row of notes under the screen: a terminal too small, buttons out of view, the list's
  // position, the children's and the debug log's latest lines.
  CellGrid notes(const toolkit::Scene& scene, const CellScreen& screen, int viewRows,
                 int viewCols) const;
  // Paints cells of grid from (gridRow, gridCol) on at the terminal's row and column on.
  void paint(const CellGrid& grid, int gridRow, int gridCol, int row, int col, int rows, int cols);

  EventLog& m_log;
  void* m_screen;  // the ncurses SCREEN
  std::FILE* m_input;
  std::FILE* m_output;
  bool m_ownInput;
  bool m_ownOutput;
  int m_lostReads = 0;
  bool m_unicode = true;
  // The eDebug line and the window on top of the loops when it came.
  std::string m_debug;
  const void* m_debugOwner = nullptr;
  // The part of the screen in view, in cells.
  int m_viewTop = 0;
  int m_viewLeft = 0;
  // Set from any thread: the children's latest line, and the pipe that wakes the key wait.
  mutable std::mutex m_childMutex;
  std::string m_childLine;
  int m_wakeRead;
  int m_wakeWrite;
};

}  // namespace host
