// eString's formatting.
#include "estring.h"

#include <cstdarg>
#include <cstdio>

#include "internal.h"

std::string toolkit::detail::vformat(const char* fmt, va_list args) {
  if (!fmt) return std::string();
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

eString& eString::sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The text is built apart from *this, so an argument may point into this very string.
  std::string text = toolkit::detail::vformat(fmt, args);
  va_end(args);
  assign(std::move(text));
  return *this;
}
