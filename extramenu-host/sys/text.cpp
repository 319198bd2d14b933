/*
 * Finds the characters a terminal would act on and writes them as hex escapes. harmless() decodes
 * a whole text character by character, while the JsonForTerminal helpers skip ASCII runs and
 * decode only the sequences between them. Both share one test for bidirectional controls.
 */
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace host {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Highest digit first, padded with zeros: 0x9B with 4 digits shifts by 12, 8, 4 and 0 and gives
// 009b.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += hexDigits[(value >> shift) & 0xF];
}

bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::size_t JsonForTerminal::asciiUpTo(std::string_view piece, std::size_t from) {
  using Word = std::uint64_t;
  // The top bit of each byte, set only outside ASCII. A hit ends the word loop, and the byte loop
  // then finds the exact position.
  constexpr Word highBits = 0x8080808080808080u;
  std::size_t i = from;
  for (Word w; i + sizeof w <= piece.size(); i += sizeof w) {
    std::memcpy(&w, piece.data() + i, sizeof w);
    if (w & highBits) break;
  }
  while (i < piece.size() && static_cast<unsigned char>(piece[i]) < 0x80) ++i;
  return i;
}

// Looks at the lead byte alone, so it relies on valid UTF-8: 0xE2 gives 3.
std::size_t JsonForTerminal::sequenceLength(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

bool JsonForTerminal::escapeOf(std::string_view sequence, char* out) {
  std::size_t i = 0;
  const std::uint32_t cp = utf8::decode(sequence, i);
  if (i != sequence.size() || !((cp >= 0x80 && cp < 0xA0) || isBidiControl(cp))) return false;
  std::string text = "\\u";
  // Four digits are enough, as every code point accepted above is below 0x10000.
  appendHex(text, cp, 4);
  for (std::size_t k = 0; k < escapeLength; ++k) out[k] = text[k];
  return true;
}

std::string harmless(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = utf8::decode(text, i);
    const std::string_view bytes = text.substr(start, i - start);
    // A real U+FFFD in the text decodes to the same value as a bad sequence; only its bytes tell
    // them apart.
    const bool invalid = cp == utf8::replacement && bytes != "\xEF\xBF\xBD";
    const bool control = (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    if (invalid || control) {
      // Escapes bytes, not the code point: U+009B, stored as C2 9B, becomes \xc2\x9b.
      for (const char b : bytes) {
        out += "\\x";
        appendHex(out, static_cast<unsigned char>(b), 2);
      }
    } else if (isBidiControl(cp)) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace host
