/*
 * Finds the version text in an ELF file's notes by reading plain bytes, taking each offset, size
 * and count in the file as a claim to check before use. pluginVersion() opens the file and hands
 * versionNote() a bounded reader; versionNote() goes from the identification bytes to the file
 * header, the program headers and the note segments, where findInNotes() looks for the matching
 * note. Fields decodes the integers at each stage, in the byte order that the identification bytes
 * name. A read that falls short ends the search without a version, which pluginVersion() turns
 * into a StartError.
 */
#include "pluginversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd.h"
#include "options.h"

namespace host {

namespace {

constexpr char noteOwner[] = "extramenu";
constexpr std::uint32_t noteType = 1;
// More than any plug-in's program headers or notes; a file claiming more is not read.
constexpr std::size_t maxHeaders = 64 * 1024;
// The limit for all note segments of a file together, not for each one.
constexpr std::size_t maxNotes = 64 * 1024;
constexpr std::size_t maxVersion = 64;
constexpr std::uint32_t ptNote = 4;

// The file's integers in its own byte order.
class Fields {
 public:
  Fields(const std::string& bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}
  // The unsigned integer of size bytes at offset; the caller has checked that it is there.
  std::uint64_t at(std::size_t offset, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Takes the most significant byte first in either order: the little-endian bytes 34 12 are
      // read from the end, giving 0x12, then 0x1234.
      const auto byte = static_cast<unsigned char>(m_bytes[offset + (m_big ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  // Only a reference: the string must outlive the Fields object.
  const std::string& m_bytes;
  bool m_big;
};

bool versionText(const std::string& text) {
  if (text.empty() || text.size() > maxVersion) return false;
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '+' || c == '~' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Rounds size up to a multiple of align, which must not be zero: 22 becomes 24 for an align of 4
// or 8, and 24 stays 24.
std::size_t padded(std::size_t size, std::size_t align) {
  return (size + align - 1) / align * align;
}

// The version in one PT_NOTE segment's bytes.
std::optional<std::string> findInNotes(const std::string& notes, bool bigEndian,
                                       std::size_t align) {
  const Fields field(notes, bigEndian);
  const std::size_t ownerSize = sizeof noteOwner;  // with its NUL
  std::size_t pos = 0;
  // pos never passes notes.size() here, so the subtraction cannot wrap. A note starts with three
  // 4-byte integers; fewer than 12 bytes left end the search.
  while (notes.size() - pos >= 12) {
    const std::uint64_t nameSize = field.at(pos, 4);
    const std::uint64_t descSize = field.at(pos + 4, 4);
    const std::uint64_t type = field.at(pos + 8, 4);
    pos += 12;
    // Both sizes are below 2^32: their padded sums cannot overflow.
    if (nameSize > notes.size() - pos) return std::nullopt;
    const std::size_t nameAt = pos;
    pos += nameSize;
    pos = padded(pos, align);
    // The padding can carry pos past the end, so that is tested before the subtraction.
    if (pos > notes.size() || descSize > notes.size() - pos) return std::nullopt;
    const std::size_t descAt = pos;
    pos += descSize;
    // The last note may lack its padding; without the limit pos would pass the end and the loop's
    // subtraction would wrap.
    pos = std::min(padded(pos, align), notes.size());
    if (type != noteType || nameSize != ownerSize ||
        std::memcmp(notes.data() + nameAt, noteOwner, ownerSize) != 0)
      continue;
    // A note of the right owner and type but with a bad text ends the search of this segment;
    // later notes in it are not tried.
    if (descSize == 0 || notes[descAt + descSize - 1] != '\0') return std::nullopt;
    std::string text(notes.data() + descAt, descSize - 1);
    if (!versionText(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> versionNote(const ReadAt& read) {
  std::string ident;
  if (!read(0, 16, ident) || ident.compare(0, 4,
                                           "\x7f"
                                           "ELF") != 0)
    return std::nullopt;
  const bool wide = ident[4] == 2;
  const bool bigEndian = ident[5] == 2;
  if ((ident[4] != 1 && !wide) || (ident[5] != 1 && !bigEndian)) return std::nullopt;
  const std::size_t word = wide ? 8 : 4;

  // The program headers' place, size and count from the file header.
  std::string header;
  const std::size_t headerSize = wide ? 64 : 52;
  if (!read(0, headerSize, header)) return std::nullopt;
  const Fields head(header, bigEndian);
  const std::uint64_t phoff = head.at(wide ? 32 : 28, word);
  const std::uint64_t phentsize = head.at(wide ? 54 : 42, 2);
  const std::uint64_t phnum = head.at(wide ? 56 : 44, 2);
  const std::size_t entrySize = wide ? 56 : 32;
  // Entries may be longer than the fields read here, but not shorter. Both factors are 16-bit
  // values, so their product cannot overflow.
  if (phnum == 0 || phentsize < entrySize || phentsize * phnum > maxHeaders) return std::nullopt;

  std::string table;
  if (!read(phoff, phentsize * phnum, table)) return std::nullopt;
  const Fields entry(table, bigEndian);
  std::size_t notesRead = 0;
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t at = i * phentsize;
    if (entry.at(at, 4) != ptNote) continue;
    const std::uint64_t offset = entry.at(at + (wide ? 8 : 4), word);
    const std::uint64_t size = entry.at(at + (wide ? 32 : 16), word);
    const std::uint64_t align = entry.at(at + (wide ? 48 : 28), word);
    // notesRead stays at or below maxNotes, so the subtraction cannot wrap, and a huge claimed
    // size is refused before anything is read.
    if (size > maxNotes - notesRead) return std::nullopt;
    notesRead += size;
    std::string notes;
    if (!read(offset, size, notes)) return std::nullopt;
    // Any alignment but 8 counts as 4, also 0 or 1, so padded() never divides by zero.
    if (auto version = findInNotes(notes, bigEndian, align == 8 ? 8 : 4)) return version;
  }
  return std::nullopt;
}

std::string pluginVersion(const std::string& path) {
  // Non-blocking, so that a FIFO in its place cannot hold the host; only a regular file is read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw StartError("cannot read the plug-in " + path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw StartError("the plug-in " + path + " is not a file");
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  const auto read = [&](std::uint64_t offset, std::size_t size, std::string& out) {
    // Testing offset first keeps the subtraction from wrapping, and the size is checked before the
    // buffer is allocated.
    if (offset > fileSize || size > fileSize - offset) return false;
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pread(fd.get(), out.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file has become shorter since fstat(); without this test the loop
      // would not end.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  const auto version = versionNote(read);
  if (!version) throw StartError("the plug-in " + path + " carries no version note");
  return *version;
}

}  // namespace host
