// The debug log: each line goes to the sink that runtime.h sets.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "edebug.h"
#include "internal.h"

void eDebug(const char* fmt, ...) {
  if (!fmt) return;
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data(), line.size(), fmt, again);
    line.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  // A line is one line: the sink adds its own line end.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  toolkit::detail::emitDebug(line);
}
