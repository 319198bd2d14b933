// The terminal front end: draws the visible windows with ncurses and reads the keys.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "eventlog.h"
#include "runtime.h"

namespace host {

// Toolkit units per terminal column; a row is one skin line height ("fontsize").
constexpr int unitsPerColumn = 8;

class Terminal : public toolkit::KeySource {
 public:
  // Takes over the terminal ttyFd for input and output (not closed here); with -1 the one on
  // standard input (drawing on standard output, or on /dev/tty when standard output is
  // redirected). Null with error set when there is none to use.
  static std::unique_ptr<Terminal> open(EventLog& log, int ttyFd, std::string& error);

  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Draws every visible top-level window, then waits for a key the toolkit knows.
  int nextKey(eWidget& window, int depth) override;

  // Shows one eDebug line on the status row until the next one.
  void debugLine(std::string_view text);
  // Shows one line of the commands' output there in the same way; callable from any thread.
  void childOutput(std::string_view line);

  // Gives the terminal back as it was; also done at exit and on a fatal signal.
  void close();

 private:
  Terminal(EventLog& log, void* screen, std::FILE* input, std::FILE* output, bool ownOutput);

  void draw(const eWidget& active);

  EventLog& m_log;
  void* m_screen;  // the ncurses SCREEN
  std::FILE* m_input;
  std::FILE* m_output;
  bool m_ownOutput;
  std::mutex m_statusMutex;  // guards m_lastDebug
  std::string m_lastDebug;
  int m_lostReads = 0;
};

}  // namespace host
