#include "common.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The block a ChunkReader reads at once, in bytes.
constexpr std::size_t blockSize = 64 * 1024;
// The size asked for a command's pipe, in bytes: the most that an unprivileged process may set
// by default (/proc/sys/fs/pipe-max-size).
constexpr int commandPipeSize = 1024 * 1024;
// A column's first allocation when it grows, and the size of a huge page: from this size on the
// column's memory is offered to the kernel for huge pages.
constexpr std::size_t firstColumnSize = 64 * 1024;
constexpr std::size_t hugePageSize = 2 * 1024 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Int>
Decimal scanSigned(std::string_view& text, Int& value) {
  std::string_view rest = text;
  skipScanSpace(rest);
  // from_chars takes a minus sign but no plus sign; either must be followed by a digit.
  const std::size_t digits = !rest.empty() && (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
  if (rest.size() <= digits || !isDigit(rest[digits])) return Decimal::none;
  const char* from = rest.data() + (rest[0] == '+' ? 1 : 0);
  Int scanned = 0;
  const auto [end, error] = std::from_chars(from, rest.data() + rest.size(), scanned);
  text = rest.substr(static_cast<std::size_t>(end - rest.data()));
  if (error == std::errc::result_out_of_range) {
    value = rest[0] == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    return Decimal::outOfRange;
  }
  value = scanned;
  return Decimal::inRange;
}

}  // namespace

const char* catalogueText(const char* msgid) { return dcgettext(nullptr, msgid, LC_MESSAGES); }

eString translated(const char* msgid) { return eString(catalogueText(msgid)); }

bool catalogueInEffect() {
  static const char empty[] = "";
  return catalogueText(empty) != empty;
}

std::FILE* openRegularFile(const char* path) {
  if (path == nullptr) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}

std::FILE* openCommandOutput(const char* command) {
  std::FILE* output = ::popen(command, "r");
  // Where the system refuses the size, the pipe keeps its own: nothing else changes.
  if (output) ::fcntl(::fileno(output), F_SETPIPE_SZ, commandPipeSize);
  return output;
}

ChunkReader::ChunkReader(std::FILE* stream, std::size_t most)
    : m_stream(stream), m_most(std::clamp<std::size_t>(most, 1, blockSize)) {
  if (m_stream) m_block.reset(new char[blockSize]);
}

bool ChunkReader::next(std::string_view& chunk) {
  if (!m_block) return false;
  for (;;) {
    const char* from = m_block.get() + m_begin;
    const std::size_t have = m_end - m_begin;
    std::size_t length = 0;
    if (const void* lineEnd = std::memchr(from, '\n', std::min(have, m_most))) {
      length = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - from) + 1;
    } else if (have >= m_most) {
      length = m_most;
    } else if (!m_ended) {
      refill();
      continue;
    } else if (have > 0 && !m_failed) {
      length = have;  // the last chunk, without a line end
    } else {
      return false;  // a read error drops the chunk it cut short, as with fgets
    }
    chunk = std::string_view(from, length);
    m_begin += length;
    return true;
  }
}

void ChunkReader::refill() {
  // What is left is less than one chunk: it moves to the front, the block fills behind it.
  const std::size_t have = m_end - m_begin;
  std::memmove(m_block.get(), m_block.get() + m_begin, have);
  m_begin = 0;
  m_end = have;
  const std::size_t want = blockSize - have;
  for (;;) {
    const std::size_t got = std::fread(m_block.get() + m_end, 1, want, m_stream);
    m_end += got;
    if (got == want) return;
    if (std::ferror(m_stream) && errno == EINTR) {
      // Interrupted by a signal, not failed: the stream goes on where it was.
      std::clearerr(m_stream);
      if (got > 0) return;
      continue;
    }
    m_ended = true;
    m_failed = std::ferror(m_stream) != 0;
    return;
  }
}

std::string_view uptoNul(std::string_view text) { return text.substr(0, text.find('\0')); }

Decimal scanDecimal(std::string_view& text, int& value) { return scanSigned(text, value); }

Decimal scanDecimal(std::string_view& text, long long& value) { return scanSigned(text, value); }

bool scanHex(std::string_view& text, unsigned long long& value) {
  std::string_view rest = text;
  skipScanSpace(rest);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      isHexDigit(rest[2]))
    rest.remove_prefix(2);
  if (rest.empty() || !isHexDigit(rest[0])) return false;
  unsigned long long scanned = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), scanned, 16);
  if (error != std::errc()) return false;
  value = scanned;
  text = rest.substr(static_cast<std::size_t>(end - rest.data()));
  return true;
}

namespace {

// The white space among the pieceBytes bytes from p on as bits: bit i set where byte i is
// white space.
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
#else
constexpr std::size_t pieceBytes = 8;
std::uint64_t pieceBits(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  // The top bit of each byte's mask to bit 8k, then the eight bits together: the multiplier
  // moves bit 8k to bit 56 + k, and no two of its products meet or carry.
  const std::uint64_t marks = scan_detail::spaceMask(word) >> 7;
  return (marks * 0x0102040810204080ULL) >> 56;
}
#endif

// The white space among the (up to) 64 bytes of text from block on as bits, as pieceBits; the
// bits beyond the text's end are set, as if white space followed it. Nothing outside the text
// is read: its last bytes are tested within a piece that ends where the text ends.
std::uint64_t spaceBits(const char* text, std::size_t size, std::size_t block) {
  const char* p = text + block;
  const std::size_t bytes = std::min<std::size_t>(size - block, 64);
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + pieceBytes <= bytes; at += pieceBytes) bits |= pieceBits(p + at) << at;
  if (at < bytes) {
    const std::size_t rest = bytes - at;
    if (size >= pieceBytes) {
      bits |= (pieceBits(text + size - pieceBytes) >> (pieceBytes - rest)) << at;
    } else {
      for (std::size_t i = at; i < bytes; ++i)
        bits |= static_cast<std::uint64_t>(isScanSpace(p[i])) << i;
    }
  }
  if (bytes < 64) bits |= ~std::uint64_t{0} << bytes;
  return bits;
}

}  // namespace

void scanWords(std::string_view text, std::string_view* words, std::size_t count) {
  const char* base = text.data();
  const std::size_t size = text.size();
  std::size_t found = 0;
  std::size_t wordStart = 0;
  bool inWord = false;
  // Whether the byte before the block is white space; the text begins as after white space.
  std::uint64_t spaceBefore = 1;
  for (std::size_t block = 0; block < size && found < count; block += 64) {
    const std::uint64_t space = spaceBits(base, size, block);
    const std::uint64_t shifted = (space << 1) | spaceBefore;
    spaceBefore = space >> 63;
    // Where a word begins (white space before it) and where one ends (white space after it),
    // in turn.
    std::uint64_t edges = (~space & shifted) | (space & ~shifted);
    while (edges != 0) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if (!inWord) {
        wordStart = at;
      } else {
        words[found++] = std::string_view(base + wordStart, at - wordStart);
        if (found == count) break;
      }
      inWord = !inWord;
    }
  }
  if (inWord && found < count) {
    words[found++] = std::string_view(base + wordStart, size - wordStart);
  }
  for (; found < count; ++found) words[found] = std::string_view();
}

void appendPaddedLine(eString& column, std::initializer_list<PaddedField> fields) {
  const std::size_t length = paddedLineLength(fields);
  // Blanks first, then each text over the start of its field.
  const std::size_t start = column.size();
  column.append(length, ' ');
  placeFields(&column[start], fields);
}

void ColumnText::grow(std::size_t size) {
  const std::size_t need = m_used + size;
  if (need > m_text.capacity()) {
    // A new block, offered huge pages before the text moves in and the blanks are put after it.
    eString bigger;
    bigger.reserve(std::max({need, 4 * m_text.capacity(), firstColumnSize}));
    const std::size_t capacity = bigger.capacity();
    if (capacity >= 2 * hugePageSize) {
      // Only the whole huge pages inside the block; an advice the system does not take changes
      // nothing but the speed.
      const auto from = reinterpret_cast<std::uintptr_t>(bigger.data());
      const std::uintptr_t begin = (from + hugePageSize - 1) & ~(hugePageSize - 1);
      const std::uintptr_t end = (from + capacity) & ~(hugePageSize - 1);
      if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    bigger.assign(m_text.data(), m_used);
    m_text.swap(bigger);
  }
  // Blanks for this line and the next few, never beyond the block.
  m_text.resize(std::min(m_text.capacity(), std::max(need, m_used + firstColumnSize)), ' ');
}

eString ColumnText::take() {
  m_text.resize(m_used);
  m_used = 0;
  return std::move(m_text);
}

void appendDecimal(eString& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void appendHex(eString& out, unsigned long long value, std::size_t digits) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value, 16);
  const std::size_t length = static_cast<std::size_t>(result.ptr - text);
  if (length < digits) out.append(digits - length, '0');
  out.append(text, length);
}

int toolkitUnits(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
