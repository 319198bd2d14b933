// The scanning and column making for listings of many thousands of lines, where a byte-by-byte
// loop or a text grown by appending shows: the words of a line found many bytes at a time, and
// a column text made in place. Only the screens that read such listings include this.
#pragma once

#include <toolkit.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common.h"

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

}  // namespace scan_detail

// Splits text into its first count words, as scanWord takes them one after another: runs of
// characters other than white space. Words beyond the text's last are empty. The text is
// tested 64 bytes at a time and the words found from where white space begins and ends, so
// that a line of many words costs no loop and no mispredicted branch per word.
void scanWords(std::string_view text, std::string_view* words, std::size_t count);

// What scanLineWords scanned: whole lines, and their bytes.
struct ScannedLines {
  std::size_t lines;
  std::size_t bytes;
};

// The first count words of each line of text, as scanWords finds them in the line, into words:
// count views a line, those beyond a line's last word empty; for at most maxLines lines, each
// ending in a line end and at most most bytes long with it. A longer line, or text after the
// last line end, ends the scan before it. The text is tested 64 bytes at a time for white space
// and line ends together, once for all its lines: a line costs no call and no search of its own.
ScannedLines scanLineWords(std::string_view text, std::size_t most, std::string_view* words,
                           std::size_t count, std::size_t maxLines);

// Whether part (of 2 to 16 bytes; any other length is looked for with memmem) stands anywhere
// in text. The text is tested 16 positions at a time for the part's first and last byte, and
// only where both match are the bytes between compared: a log of a million lines looks for its
// marker in every line, where memmem spent more than the rest of the line's reading.
bool holdsText(std::string_view text, std::string_view part);

// A column text made line by line in place. The room after what has been written holds blanks
// already, so that a field's padding costs nothing: a line is its texts put where its fields
// begin and a line end after them. A column of many lines grows sixteen-fold at a time, and from
// a megabyte on to a block of at least 16 MiB, so that moving what it holds into each larger
// block touches a fifteenth of its size again at most, and is blanked only just ahead of its
// lines: room that it never uses is never touched. A large one is offered huge pages before its
// pages are first touched: a column of megabytes otherwise spends most of its making in faulting
// them in one by one.
class ColumnText {
 public:
  // Appends the line of fields, laid out as appendPaddedLine lays it out.
  void addLine(std::initializer_list<PaddedField> fields) {
    const std::size_t length = paddedLineLength(fields);
    placeFields(room(length), fields);
    m_used += length;
  }
  // Appends a line of length bytes that hold blanks, for the caller to put its texts and its
  // line end into; valid until the next call.
  char* addBlankLine(std::size_t length) {
    char* line = room(length);
    m_used += length;
    return line;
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
