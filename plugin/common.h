// What the plug-in's screens share: the message catalogue, opening and cutting the files and
// command outputs that their reading steps take, scanning and formatting the text of those
// steps byte by byte, and positions from the skin's line height. Nothing here knows a screen;
// the word-wide scanners and the column text for long listings are in textscan.h.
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

// The standard output of a command run through the shell (popen), open for reading while this
// lasts; closing waits for the command (pclose). The pipe is widened where the system allows it
// (up to 1 MiB), so that a long output is written ahead while its rows are made. The output is
// read through a stream of its own over the same pipe: a stream of popen reads a pipe 4 KiB at
// a time into its buffer (a system call and a wait on the pipe's lock for every 4 KiB, then a
// copy), where a plain stream reads a large block straight into the reader's memory.
class CommandOutput {
 public:
  explicit CommandOutput(const char* command);
  ~CommandOutput();
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;

  // The output; null when the command cannot be started.
  std::FILE* stream() const { return m_reading ? m_reading : m_command; }

 private:
  // The stream of popen, closed last with pclose; the one that reads, over a copy of its file
  // descriptor (null where none could be made: the stream of popen reads).
  std::FILE* m_command;
  std::FILE* m_reading = nullptr;
};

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
  bool next(std::string_view& chunk) {
    if (!m_block) return false;
    for (;;) {
      // A whole line in the block, as nearly every chunk is, without a call of its own.
      const char* from = m_block.get() + m_begin;
      const std::size_t have = m_end - m_begin;
      if (const void* lineEnd = std::memchr(from, '\n', have < m_most ? have : m_most)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - from) + 1;
        chunk = std::string_view(from, length);
        m_begin += length;
        return true;
      }
      const Step step = withoutLineEnd(chunk);
      if (step != Step::refilled) return step == Step::chunk;
    }
  }

  // chunk, the last that next gave, up to its first NUL byte: what uptoNul(chunk) gives. The
  // block that chunk lies in is looked through for NUL bytes once, on the first call after it
  // was read, not chunk by chunk: a text's blocks nearly never hold one.
  std::string_view textUptoNul(std::string_view chunk);

  // The lines at the front of the block that are there whole, each with its line end, as one
  // text up to the block's last line end; empty where there is none, or where the block holds
  // a NUL byte (its chunks then go through next and textUptoNul). A line among them longer
  // than a chunk is still a line here: next would cut it.
  std::string_view wholeLines();
  // Takes bytes of what wholeLines gave, from its start to a line end, as read.
  void skip(std::size_t bytes) { m_begin += bytes; }

 private:
  // What next does where the block holds no line end within a chunk's reach: hands out a
  // chunk without one, reads more into the block, or finds the end of the stream.
  enum class Step { chunk, refilled, end };
  Step withoutLineEnd(std::string_view& chunk);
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
  // Whether the block read last holds a NUL byte, once textUptoNul or wholeLines has looked.
  enum class Nul { unknown, none, some } m_nul = Nul::unknown;
  bool holdsNul();
  // Where the whole lines of the block read last end (0: it has none), once wholeLines has
  // looked.
  bool m_linesKnown = false;
  std::size_t m_linesEnd = 0;
};

// ---- scanning a line ----------------------------------------------------------------------

// White space as the C locale's scanf knows it: the blank and \t, \n, \v, \f, \r (9 to 13);
// bytes beyond ASCII are parts of a word.
constexpr bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text up to its first NUL byte: what a "%s" or a scan of it sees.
std::string_view uptoNul(std::string_view text);

// Skips the white space at the start of text.
inline void skipScanSpace(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && isScanSpace(text[i])) ++i;
  text.remove_prefix(i);
}

// The next run of characters other than white space, after white space; empty (and text at
// its end) where only white space is left.
inline std::string_view scanWord(std::string_view& text) {
  skipScanSpace(text);
  std::size_t i = 0;
  while (i < text.size() && !isScanSpace(text[i])) ++i;
  const std::string_view word = text.substr(0, i);
  text.remove_prefix(i);
  return word;
}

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

// Appends value in decimal ("%lld").
void appendDecimal(eString& out, long long value);

// Appends value in lower-case hexadecimal, zero-filled to at least digits digits ("%0*llx").
void appendHex(eString& out, unsigned long long value, std::size_t digits);

// ---- geometry -----------------------------------------------------------------------------

// A position or size in toolkit units computed from the skin's line height: an outsized line
// height saturates at the int range instead of overflowing.
int toolkitUnits(long long value);

// The skin's line height ("fontsize", 20 where the skin gives none), in toolkit units: the
// height of a label of one line and the step from one line to the next.
int skinLineHeight();
