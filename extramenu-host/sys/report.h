// The host's one way of saying what went wrong: warn() for a line that lets the run go on,
// exitWith() for one that ends it, and StartError for a run that cannot start. Every line
// starts with the program's name.
#pragma once

#include <stdexcept>
#include <string_view>

namespace host {

constexpr char programName[] = "extramenu-host";

// The run cannot start: bad input or a set-up failure (status 2); what() is the one line.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "extramenu-host: message" on standard error, or, in the run inside, to the host outside.
void warn(std::string_view message);

// Gives the terminal back, says message (when not empty) and exits with status at once,
// without unwinding (the plug-in's windows may be in their loops).
[[noreturn]] void exitWith(int status, std::string_view message);

// Where warn() sends its lines instead of standard error (null: standard error again).
void setWarnSink(void (*sink)(std::string_view message));
// What gives the terminal back before a line that ends the run (null: nothing to give back).
void setTerminalRestore(void (*restore)());

}  // namespace host
