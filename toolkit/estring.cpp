// eString's formatting.
#include <cstdarg>
#include <cstdio>

#include "estring.h"

eString& eString::sprintf(const char* fmt, ...) {
  if (!fmt) {
    clear();
    return *this;
  }
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  // The text is built apart from *this, so an argument may point into this very string.
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  assign(std::move(text));
  return *this;
}
