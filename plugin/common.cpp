#include "common.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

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

CommandOutput::CommandOutput(const char* command) : m_command(::popen(command, "r")) {
  if (!m_command) return;
  const int fd = ::fileno(m_command);
  // Where the system refuses the size, the pipe keeps its own: nothing else changes.
  ::fcntl(fd, F_SETPIPE_SZ, commandPipeSize);
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  m_reading = ::fdopen(copy, "r");
  if (!m_reading) {
    ::close(copy);
    return;
  }
  // Unbuffered, a stream reads as much as it is asked for straight into the reader's memory;
  // with a buffer it would read the end of each block into its buffer and copy it.
  std::setvbuf(m_reading, nullptr, _IONBF, 0);
}

CommandOutput::~CommandOutput() {
  if (m_reading) std::fclose(m_reading);
  if (m_command) ::pclose(m_command);  // waits for the command; its exit status changes nothing
}

ChunkReader::ChunkReader(std::FILE* stream, std::size_t most)
    : m_stream(stream), m_most(std::clamp<std::size_t>(most, 1, blockSize)) {
  if (m_stream) m_block.reset(new char[blockSize]);
}

ChunkReader::Step ChunkReader::withoutLineEnd(std::string_view& chunk) {
  const std::size_t have = m_end - m_begin;
  std::size_t length = 0;
  if (have >= m_most) {
    length = m_most;
  } else if (!m_ended) {
    refill();
    return Step::refilled;
  } else if (have > 0 && !m_failed) {
    length = have;  // the last chunk, without a line end
  } else {
    return Step::end;  // a read error drops the chunk it cut short, as with fgets
  }
  chunk = std::string_view(m_block.get() + m_begin, length);
  m_begin += length;
  return Step::chunk;
}

bool ChunkReader::holdsNul() {
  if (m_nul == Nul::unknown && m_block)
    m_nul = std::memchr(m_block.get(), '\0', m_end) != nullptr ? Nul::some : Nul::none;
  return m_nul != Nul::none;
}

std::string_view ChunkReader::textUptoNul(std::string_view chunk) {
  return holdsNul() ? uptoNul(chunk) : chunk;
}

std::string_view ChunkReader::wholeLines() {
  if (!m_block) return {};
  if (!m_linesKnown) {
    // Looked for once a block, from its end: the last line end is no more than a line back.
    m_linesKnown = true;
    m_linesEnd = 0;
    if (!holdsNul()) {
      for (std::size_t i = m_end; i > m_begin; --i) {
        if (m_block[i - 1] == '\n') {
          m_linesEnd = i;
          break;
        }
      }
    }
  }
  if (m_linesEnd <= m_begin) return {};
  return std::string_view(m_block.get() + m_begin, m_linesEnd - m_begin);
}

void ChunkReader::refill() {
  m_nul = Nul::unknown;
  m_linesKnown = false;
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

void appendPaddedLine(eString& column, std::initializer_list<PaddedField> fields) {
  const std::size_t length = paddedLineLength(fields);
  // Blanks first, then each text over the start of its field.
  const std::size_t start = column.size();
  column.append(length, ' ');
  placeFields(&column[start], fields);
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

int skinLineHeight() { return eSkin::getActive()->queryValue("fontsize", 20); }

int toolkitUnits(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
