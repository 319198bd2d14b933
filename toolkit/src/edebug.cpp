// The debug log: each line goes to the sink that runtime.h sets.
#include "edebug.h"

#include <cstdarg>
#include <string>

#include "internal.h"

void eDebug(const char* fmt, ...) {
  if (!fmt) return;
  va_list args;
  va_start(args, fmt);
  std::string line = toolkit::detail::vformat(fmt, args);
  va_end(args);
  // A line is one line: the sink adds its own line end.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  toolkit::detail::emitDebug(line);
}
