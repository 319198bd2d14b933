// What the plug-in's screens share: the message catalogue, opening and cutting the files and
// command outputs that their reading steps take, scanning and formatting the text of those
// steps, and positions from the skin's line height. Nothing here knows a screen.
#pragma once

#include <toolkit.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

// Marks a text for the catalogue template; it is looked up where it is used.
#define N_(text) text

// ---- the message catalogue ----------------------------------------------------------------

// msgid through the host's current text domain (LC_MESSAGES): the translation, or msgid itself
// (the same pointer) where the catalogue holds none.
const char* catalogueText(const char* msgid) __attribute__((format_arg(1)));

// catalogueText(msgid) as a string; empty where the lookup yields nothing.
eString translated(const char* msgid);

// Whether a catalogue is in effect for the current text domain and language. A catalogue holds
// its header under the empty msgid; where that lookup gives the empty msgid itself, no text is
// translated, and a screen may skip looking up texts by the thousand.
bool catalogueInEffect();

// ---- opening and reading ------------------------------------------------------------------

// Opens path for reading ("r") when it is a regular file, as every file the plug-in reads is
// on the device; null otherwise. A pipe at the path would block the screen and a device such
// as /dev/zero would never end.
std::FILE* openRegularFile(const char* path);

// Runs command through the shell (popen) and opens its standard output for reading; null when
// it cannot be started. Close it with pclose, which waits for the command. The pipe is widened
// where the system allows it (up to 1 MiB), so that a long output is written ahead while its
// rows are made and the reading waits for the command less often.
std::FILE* openCommandOutput(const char* command);

// Cuts a stream into the chunks that fgets with a buffer of most + 1 bytes would read from it
// one by one: at most most bytes each, ending after a line end, NUL bytes counted as any other
// byte; the rest of the stream at its end is a last chunk. It reads the stream in blocks and
// hands out views into them, so that a chunk costs no call into stdio and no copy.
//
// A read error ends the chunks, the one being read included, and leaves the stream's error
// flag set, as with fgets; but a read interrupted by a signal (EINTR, as a handler installed
// without SA_RESTART gives) is no error: the flag is cleared and the read made again, so that
// nothing of the stream is lost.
class ChunkReader {
 public:
  // stream is read from its current position and left open; a null stream has no chunks.
  ChunkReader(std::FILE* stream, std::size_t most);
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk into chunk, valid until the next call; false at the end of the stream or
  // after a read error.
  bool next(std::string_view& chunk);

 private:
  // Keeps the bytes not yet handed out and reads more after them, until the block is full,
  // the stream ends or a read fails.
  void refill();

  std::FILE* m_stream;
  std::size_t m_most;
  std::unique_ptr<char[]> m_block;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  // The stream has ended (m_failed: with a read error); the block holds all that is left.
  bool m_ended = false;
  bool m_failed = false;
};

// ---- scanning a line ----------------------------------------------------------------------

// White space as the C locale's scanf knows it: the blank and \t, \n, \v, \f, \r (9 to 13);
// bytes beyond ASCII are parts of a word.
constexpr bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text up to its first NUL byte: what a "%s" or a scan of it sees.
std::string_view uptoNul(std::string_view text);

namespace scan_detail {

// The white space among the eight bytes of word as a mask: the top bit of each byte set where
// that byte is white space. Bytes beyond ASCII never are; no byte's test carries into another.
inline std::uint64_t spaceMask(std::uint64_t word) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t seven = word & low7;
  // 9 to 13: at least 9 and not at least 14.
  const std::uint64_t control =
      ((seven + 0x7777777777777777ULL) & ~(seven + 0x7272727272727272ULL)) & ~word & high;
  const std::uint64_t other = word ^ 0x2020202020202020ULL;  // a blank gives a zero byte
  const std::uint64_t blank = ~(((other & low7) + low7) | other) & high;
  return control | blank;
}

// The index (0 to 7) of the first byte in memory order whose top bit mask holds.
inline std::size_t firstMarked(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(mask)) / 8;
#else
  return static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
#endif
}

// The first byte from p on (before end) that is white space (space true) or is not (false);
// end where none is. Eight bytes are tested at once.
inline const char* findSpace(const char* p, const char* end, bool space) {
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t mask = space ? spaceMask(word) : ~spaceMask(word) & high;
    if (mask != 0) return p + firstMarked(mask);
    p += 8;
  }
  while (p != end && isScanSpace(*p) != space) ++p;
  return p;
}

}  // namespace scan_detail

// Skips the white space at the start of text.
inline void skipScanSpace(std::string_view& text) {
  const char* end = text.data() + text.size();
  const char* p = scan_detail::findSpace(text.data(), end, false);
  text = std::string_view(p, static_cast<std::size_t>(end - p));
}

// The next run of characters other than white space, after white space; empty (and text at
// its end) where only white space is left.
inline std::string_view scanWord(std::string_view& text) {
  const char* end = text.data() + text.size();
  const char* word = scan_detail::findSpace(text.data(), end, false);
  const char* p = scan_detail::findSpace(word, end, true);
  text = std::string_view(p, static_cast<std::size_t>(end - p));
  return std::string_view(word, static_cast<std::size_t>(p - word));
}

// Splits text into its first count words, as scanWord takes them one after another: runs of
// characters other than white space. Words beyond the text's last are empty. The text is
// tested 64 bytes at a time and the words found from where white space begins and ends, so
// that a line of many words costs no loop and no mispredicted branch per word.
void scanWords(std::string_view text, std::string_view* words, std::size_t count);

// What scanDecimal found.
enum class Decimal { none, inRange, outOfRange };

// Scans a decimal number as "%d" does, however many digits it has: white space, an optional
// sign and at least one digit. inRange: value holds it; outOfRange: value holds the limit of
// its sign's side. Either way text moves past the digits. none: no digit where one must be;
// value and text stay as they were.
Decimal scanDecimal(std::string_view& text, int& value);
Decimal scanDecimal(std::string_view& text, long long& value);

// Scans a hexadecimal number as "%x" does, into 64 bits: white space, an optional + and 0x, at
// least one hex digit. False (value and text as they were) for no digit, a minus sign or a
// number beyond 64 bits.
bool scanHex(std::string_view& text, unsigned long long& value);

// ---- formatting a row ---------------------------------------------------------------------

// One field of a line of a column text: its text, padded with blanks on the right to width
// characters ("%-*s": a longer text is not cut), then blanksAfter blanks.
struct PaddedField {
  std::string_view text;
  std::size_t width;
  std::size_t blanksAfter;
};

// Appends one line to column: the fields in turn, then a line end. The line is put together
// in place, without a format string: a table of many lines spent most of its making in printf.
void appendPaddedLine(eString& column, std::initializer_list<PaddedField> fields);

// The length of the line of fields, its line end included.
inline std::size_t paddedLineLength(std::initializer_list<PaddedField> fields) {
  std::size_t length = 1;
  for (const PaddedField& f : fields) length += std::max(f.text.size(), f.width) + f.blanksAfter;
  return length;
}

// Copies text to to; a text of up to 16 bytes, as most fields of a table are, in at most two
// moves of a fixed size each, without a call.
inline void copyText(char* to, std::string_view text) {
  const char* from = text.data();
  const std::size_t n = text.size();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Puts the line of fields at at, over paddedLineLength(fields) bytes that hold blanks: each text
// where its field begins, then the line end.
inline void placeFields(char* at, std::initializer_list<PaddedField> fields) {
  for (const PaddedField& f : fields) {
    copyText(at, f.text);
    at += std::max(f.text.size(), f.width) + f.blanksAfter;
  }
  *at = '\n';
}

// A column text made line by line in place. The room after what has been written holds blanks
// already, so that a field's padding costs nothing: a line is its texts put where its fields
// begin and a line end after them. A column of many lines grows four-fold at a time, so that
// moving what it holds into each larger block touches a third of its size again at most, and is
// blanked only just ahead of its lines: room that it never uses is never touched. A large one
// is offered huge pages before its pages are first touched: a column of megabytes otherwise
// spends most of its making in faulting them in one by one.
class ColumnText {
 public:
  // Appends the line of fields, laid out as appendPaddedLine lays it out.
  void addLine(std::initializer_list<PaddedField> fields) {
    const std::size_t length = paddedLineLength(fields);
    placeFields(room(length), fields);
    m_used += length;
  }
  // The text made; the column is empty after it.
  eString take();

 private:
  // size bytes of blanks after the text made, valid until the next call.
  char* room(std::size_t size) {
    if (size > m_text.size() - m_used) grow(size);
    return &m_text[m_used];
  }
  void grow(std::size_t size);

  // The text made (its first m_used bytes), then blanks.
  eString m_text;
  std::size_t m_used = 0;
};

// Appends value in decimal ("%lld").
void appendDecimal(eString& out, long long value);

// Appends value in lower-case hexadecimal, zero-filled to at least digits digits ("%0*llx").
void appendHex(eString& out, unsigned long long value, std::size_t digits);

// ---- geometry -----------------------------------------------------------------------------

// A position or size in toolkit units computed from the skin's line height: an outsized line
// height saturates at the int range instead of overflowing.
int toolkitUnits(long long value);
