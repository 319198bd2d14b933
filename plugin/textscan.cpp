#include "textscan.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A column's first allocation, small enough for the few lines of a box's own listing; how far
// ahead of its lines a column is blanked; and the size of a huge page: from this size on the
// column's memory is offered to the kernel for huge pages.
constexpr std::size_t firstColumnSize = 4 * 1024;
constexpr std::size_t blanksAhead = 64 * 1024;
constexpr std::size_t hugePageSize = 2 * 1024 * 1024;
// The unit of an advice on a block's small pages: a multiple of every page size a system uses, so
// that an advised range begins and ends on page boundaries. From a block of populateFrom bytes
// on, its small pages are made at once.
constexpr std::size_t adviceUnit = 64 * 1024;
constexpr std::size_t populateFrom = 1024 * 1024;
// How many times larger each new block is than the last: moving what a column holds into the
// next block touches a fifteenth of its size again at most, and the room beyond its text is
// address space only, never touched.
constexpr std::size_t growthFactor = 16;
// A column that outgrows its small blocks goes to one of at least largeBlock bytes, address space
// whose pages are made only as the column fills them (huge pages where the system has them):
// a block of a megabyte would be made whole at once in small pages, and moved out of again.
// Such a block is asked for a little short of whole huge pages, so that its allocation, with the
// allocator's header and the text's terminator, fills them: where the system maps it on its
// own, it begins the mapping on a huge page, and the block's first huge page is its own.
constexpr std::size_t largeBlock = 8 * hugePageSize;
constexpr std::size_t allocationSlack = 64;

std::size_t blockCapacity(std::size_t wanted) {
  if (wanted < hugePageSize / 2) return wanted;
  wanted = std::max(wanted, largeBlock);
  return (wanted + allocationSlack + hugePageSize - 1) / hugePageSize * hugePageSize -
         allocationSlack;
}

}  // namespace

namespace {

// The white space among the pieceBytes bytes from p on as bits, bit i set where byte i is white
// space; and the line ends among them, in the same way.
#if defined(__SSE2__)
constexpr std::size_t pieceBytes = 16;
std::uint64_t pieceBits(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // \t to \r: at most 4 above \t, unsigned; every other byte wraps round above it.
  const __m128i fromTab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i control =
      _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8('\r' - '\t')), fromTab);
  const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), control);
  return static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xffffu;
}

std::uint64_t pieceLineEnds(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
  return static_cast<unsigned>(_mm_movemask_epi8(ends)) & 0xffffu;
}
#else
constexpr std::size_t pieceBytes = 8;
std::uint64_t pieceWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The top bit of each byte's mask to bit 8k, then the eight bits together: the multiplier moves
// bit 8k to bit 56 + k, and no two of its products meet or carry.
std::uint64_t maskBits(std::uint64_t mask) { return ((mask >> 7) * 0x0102040810204080ULL) >> 56; }

std::uint64_t pieceBits(const char* p) { return maskBits(scan_detail::spaceMask(pieceWord(p))); }

std::uint64_t pieceLineEnds(const char* p) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  const std::uint64_t other = pieceWord(p) ^ 0x0a0a0a0a0a0a0a0aULL;  // a line end: a zero byte
  return maskBits(~(((other & low7) + low7) | other) & 0x8080808080808080ULL);
}
#endif

// The bits that piece gives for the (up to) 64 bytes of text from block on; the bits beyond the
// text's end are those of beyond. Nothing outside the text is read: its last bytes are tested
// within a piece that ends where the text ends.
template <std::uint64_t (*piece)(const char*), bool (*isMarked)(char)>
std::uint64_t blockBits(const char* text, std::size_t size, std::size_t block,
                        std::uint64_t beyond) {
  const char* p = text + block;
  if (size - block >= 64) {
    // A whole block, in a fixed number of pieces.
    std::uint64_t bits = 0;
    for (std::size_t at = 0; at < 64; at += pieceBytes) bits |= piece(p + at) << at;
    return bits;
  }
  const std::size_t bytes = size - block;
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + pieceBytes <= bytes; at += pieceBytes) bits |= piece(p + at) << at;
  if (at < bytes) {
    const std::size_t rest = bytes - at;
    if (size >= pieceBytes) {
      bits |= (piece(text + size - pieceBytes) >> (pieceBytes - rest)) << at;
    } else {
      for (std::size_t i = at; i < bytes; ++i)
        bits |= static_cast<std::uint64_t>(isMarked(p[i])) << i;
    }
  }
  return bits | (beyond & (~std::uint64_t{0} << bytes));
}

bool isLineEnd(char c) { return c == '\n'; }

// The white space of a block as bits, as if white space followed the text.
std::uint64_t spaceBits(const char* text, std::size_t size, std::size_t block) {
  return blockBits<pieceBits, isScanSpace>(text, size, block, ~std::uint64_t{0});
}

std::uint64_t lineEndBits(const char* text, std::size_t size, std::size_t block) {
  return blockBits<pieceLineEnds, isLineEnd>(text, size, block, 0);
}

// Where a word scan stands between blocks: the words found, and the start of a word that goes
// on past the block scanned last.
struct WordScan {
  std::string_view* words;
  std::size_t count;
  std::size_t found = 0;
  bool inWord = false;
  std::size_t wordStart = 0;
};

// Takes the words that the edges of the block at block on hold (where a word begins and where
// one ends, in turn), while fewer than count are found; a word whose end is not among them
// goes on into the next block.
inline void takeWords(WordScan& scan, const char* base, std::size_t block, std::uint64_t edges) {
  if (scan.inWord && edges != 0) {
    // The end of the word that began in a block before.
    const std::size_t end = block + static_cast<std::size_t>(__builtin_ctzll(edges));
    edges &= edges - 1;
    scan.words[scan.found++] = std::string_view(base + scan.wordStart, end - scan.wordStart);
    scan.inWord = false;
  }
  while (edges != 0 && scan.found < scan.count) {
    const std::size_t start = block + static_cast<std::size_t>(__builtin_ctzll(edges));
    edges &= edges - 1;
    if (edges == 0) {
      // The word goes on into the next block.
      scan.wordStart = start;
      scan.inWord = true;
      return;
    }
    const std::size_t end = block + static_cast<std::size_t>(__builtin_ctzll(edges));
    edges &= edges - 1;
    scan.words[scan.found++] = std::string_view(base + start, end - start);
  }
}

}  // namespace

void scanWords(std::string_view text, std::string_view* words, std::size_t count) {
  const char* base = text.data();
  const std::size_t size = text.size();
  WordScan scan{words, count};
  // Whether the byte before the block is white space; the text begins as after white space.
  std::uint64_t spaceBefore = 1;
  for (std::size_t block = 0; block < size && scan.found < count; block += 64) {
    const std::uint64_t space = spaceBits(base, size, block);
    const std::uint64_t shifted = (space << 1) | spaceBefore;
    spaceBefore = space >> 63;
    // Where a word begins (white space before it) and where one ends (white space after it),
    // in turn: a word is the bytes from one edge to the next.
    takeWords(scan, base, block, (~space & shifted) | (space & ~shifted));
  }
  if (scan.inWord && scan.found < count) {
    words[scan.found++] = std::string_view(base + scan.wordStart, size - scan.wordStart);
  }
  for (; scan.found < count; ++scan.found) words[scan.found] = std::string_view();
}

ScannedLines scanLineWords(std::string_view text, std::size_t most, std::string_view* words,
                           std::size_t count, std::size_t maxLines) {
  const char* base = text.data();
  const std::size_t size = text.size();
  ScannedLines scanned{0, 0};
  if (maxLines == 0) return scanned;
  WordScan scan{words, count};
  std::uint64_t spaceBefore = 1;
  for (std::size_t block = 0; block < size; block += 64) {
    const std::uint64_t space = spaceBits(base, size, block);
    std::uint64_t lineEnds = lineEndBits(base, size, block);
    const std::uint64_t shifted = (space << 1) | spaceBefore;
    spaceBefore = space >> 63;
    // Word edges as in scanWords; a line end is white space, so that no word goes on past one.
    std::uint64_t edges = (~space & shifted) | (space & ~shifted);
    for (;;) {
      // The edges up to the block's next line end, that line end's own included (where a word
      // ends), or to the block's end.
      const std::uint64_t lineEnd = lineEnds & (0 - lineEnds);
      const std::uint64_t upto = lineEnd ? (lineEnd - 1) | lineEnd : ~std::uint64_t{0};
      takeWords(scan, base, block, edges & upto);
      edges &= ~upto;
      if (lineEnd == 0) break;
      lineEnds &= lineEnds - 1;
      const std::size_t next = block + static_cast<std::size_t>(__builtin_ctzll(lineEnd)) + 1;
      if (next - scanned.bytes > most) return scanned;
      for (; scan.found < count; ++scan.found) scan.words[scan.found] = std::string_view();
      // The next line's words (no word goes on past a line end).
      scan.words += count;
      scan.found = 0;
      scanned.bytes = next;
      if (++scanned.lines == maxLines) return scanned;
    }
  }
  return scanned;
}

void ColumnText::grow(std::size_t size) {
  const std::size_t need = m_used + size;
  if (need > m_text.capacity()) {
    // A new block, offered huge pages before the text moves in and the blanks are put after it.
    eString bigger;
    bigger.reserve(
        blockCapacity(std::max({need, growthFactor * m_text.capacity(), firstColumnSize})));
    const std::size_t capacity = bigger.capacity();
    const auto from = reinterpret_cast<std::uintptr_t>(bigger.data());
    // Where the block's huge pages begin, if it has any.
    std::uintptr_t huge = (from + capacity) & ~(adviceUnit - 1);
    if (capacity + allocationSlack >= hugePageSize) {
      // The whole huge pages inside the block, and the one it begins or ends in where no more
      // than the slack lies outside it (the allocator's header, or the room it keeps after the
      // block: an advice changes no byte). An advice the system does not take changes nothing
      // but the speed.
      std::uintptr_t begin = from & ~(hugePageSize - 1);
      if (from - begin > allocationSlack) begin += hugePageSize;
      const std::uintptr_t end = (from + capacity + allocationSlack) & ~(hugePageSize - 1);
      if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        huge = std::max(begin, from);
      }
    }
#ifdef MADV_POPULATE_WRITE
    if (capacity >= populateFrom) {
      // The small pages of a large block, before its huge pages (or all of them), made in one
      // call rather than a fault each: a large column fills them soon. Where the kernel cannot,
      // they are made as they are touched.
      const std::uintptr_t begin = (from + adviceUnit - 1) & ~(adviceUnit - 1);
      if (huge > begin)
        ::madvise(reinterpret_cast<void*>(begin), huge - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)huge;
#endif
    bigger.assign(m_text.data(), m_used);
    m_text.swap(bigger);
  }
  // Blanks for this line and the next few, never beyond the block.
  m_text.resize(std::min(m_text.capacity(), std::max(need, m_used + blanksAhead)), ' ');
}

eString ColumnText::take() {
  m_text.resize(m_used);
  m_used = 0;
  return std::move(m_text);
}

bool holdsText(std::string_view text, std::string_view part) {
  const std::size_t n = part.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  if (n < 2 || n > 16) return ::memmem(text.data(), text.size(), part.data(), n) != nullptr;
  const char* p = text.data();
  // Where a match may begin: before stop.
  const char* const stop = text.data() + text.size() - n + 1;
  const char first = part[0];
  const char last = part[n - 1];
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i lasts = _mm_set1_epi8(last);
  // Whether part begins at one of the 16 positions from at on whose bit is set in wanted; the
  // 16 bytes from at and the 16 from at + n - 1 lie inside the text while at + 16 <= stop.
  auto found = [&](const char* at, unsigned wanted) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n - 1));
    unsigned both = wanted & static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                                 _mm_cmpeq_epi8(head, firsts), _mm_cmpeq_epi8(tail, lasts))));
    while (both != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(both));
      if (std::memcmp(at + i + 1, part.data() + 1, n - 2) == 0) return true;
      both &= both - 1;
    }
    return false;
  };
  if (stop - p >= 16) {
    for (; stop - p >= 16; p += 16) {
      if (found(p, 0xffffu)) return true;
    }
    // The last positions in 16 that end where the text's last match could begin, those tested
    // already left out.
    if (p == stop) return false;
    const char* at = stop - 16;
    return found(at, (0xffffu << (p - at)) & 0xffffu);
  }
#endif
  for (; p != stop; ++p) {
    if (*p == first && p[n - 1] == last && std::memcmp(p + 1, part.data() + 1, n - 2) == 0)
      return true;
  }
  return false;
}
