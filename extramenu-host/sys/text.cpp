#include "text.h"

#include <cstdint>

#include "utf8.h"

namespace host {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace

std::string harmless(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = utf8::decode(text, i);
    const std::string_view bytes = text.substr(start, i - start);
    const bool invalid = cp == utf8::replacement && bytes != "\xEF\xBF\xBD";
    const bool control = (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    if (invalid || control) {
      for (const char b : bytes) appendEscaped(out, static_cast<unsigned char>(b));
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace host
