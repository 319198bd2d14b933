#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "fd.h"
#include "text.h"

namespace host {

namespace {

void (*g_sink)(std::string_view) = nullptr;
void (*g_restore)() = nullptr;

}  // namespace

void warn(std::string_view message) {
  if (g_sink) {
    g_sink(message);
    return;
  }
  std::fflush(stderr);
  // What in the line came from outside (a name from the image, a path) cannot steer the
  // terminal.
  writeAll(STDERR_FILENO, std::string(programName) + ": " + harmless(message) + "\n");
}

void exitWith(int status, std::string_view message) {
  if (g_restore) g_restore();
  if (!message.empty()) warn(message);
  std::fflush(nullptr);
  _exit(status);
}

void setWarnSink(void (*sink)(std::string_view)) { g_sink = sink; }
void setTerminalRestore(void (*restore)()) { g_restore = restore; }

}  // namespace host
