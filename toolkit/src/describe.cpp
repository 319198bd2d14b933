// The widget tree as JSON, streamed through a bounded buffer. Strings are escaped here, byte for
// byte as the JSON library writes them with invalid UTF-8 replaced: the dump's form (the tests
// hold the two side by side).
#include "describe.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <typeinfo>

#include "elistbox.h"
#include "emessagebox.h"
#include "runtime.h"

namespace toolkit {

namespace {

// The most bytes that one piece of a string takes once written: an ASCII byte's \u00xx (a
// UTF-8 sequence keeps its at most four bytes, an invalid one becomes U+FFFD's three).
constexpr std::size_t kLongestPiece = 6;
// The writer's smallest buffer: room for the longest piece.
constexpr std::size_t kMinimumCapacity = 16;
// U+FFFD, in place of each invalid UTF-8 sequence.
constexpr char kReplacement[] = "\xef\xbf\xbd";

// Texts are looked at a block of bytes at a time, and a machine word at a time where a block
// does not fit: a row of a long list is mostly plain text.
using Word = unsigned long;
constexpr std::size_t kWordSize = sizeof(Word);
constexpr std::size_t kBlockSize = 32;
constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x0101...01
constexpr Word kHighs = kOnes * 0x80;
constexpr Word kLows = kOnes * 0x7F;
// How far ahead of a block the text is fetched into the cache, in bytes: the texts of a list's
// entries lie one after another, so that this reaches the rows to come.
constexpr std::size_t kFetchAhead = 1024;

// Asks for the bytes kFetchAhead after p to be fetched into the cache; there may be none (the
// address is only a hint).
void fetchAhead(const char* p) {
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kFetchAhead));
}

Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A byte that a JSON string holds as it is: 0x20 to 0x7f but '"' and '\\'. The others are
// escaped or, from 0x80 up, start a UTF-8 sequence.
bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The high bit of each byte of w that is not plain, the other bits zero. Exact for every byte
// (no carry crosses from one byte to the next), so that either end of the word can be searched.
constexpr Word specialBytes(Word w) {
  const Word low = w & kLows;
  const Word printable = (low + kOnes * (0x80 - 0x20)) & ~w;  // 0x20 to 0x7f
  const Word quote = w ^ (kOnes * '"');
  const Word backslash = w ^ (kOnes * '\\');
  const Word notQuote = ((quote & kLows) + kLows) | quote;
  const Word notBackslash = ((backslash & kLows) + kLows) | backslash;
  return ~(printable & notQuote & notBackslash) & kHighs;
}

// The number of bytes in memory before the first that marks (from specialBytes) marks.
std::size_t firstMarked(Word marks) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<std::size_t>(__builtin_ctzl(marks)) / 8;
#elif __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzl(marks)) / 8;
#else
#error "a byte order of neither end"
#endif
}

// w with its bytes in the order they have in memory, the first the least significant.
Word inMemoryOrder(Word w) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return w;
#else
  if constexpr (sizeof w == 8) {
    return __builtin_bswap64(w);
  } else {
    return __builtin_bswap32(w);
  }
#endif
}

// One bit for each byte of marks that has its high bit set: bit i for the i-th in memory.
unsigned gather(Word marks) {
  // The multiplier moves the high bit of byte i (in memory order) to bit 7 * kWordSize + i.
  constexpr Word spread = [] {
    Word m = 0;
    for (std::size_t i = 0; i < kWordSize; ++i) m |= Word{1} << (7 * i);
    return m;
  }();
  return static_cast<unsigned>(((inMemoryOrder(marks) & kHighs) * spread) >> (7 * kWordSize)) &
         ((1u << kWordSize) - 1);
}

static_assert(kBlockSize == 32, "a block's mask is 32 bits");

#if defined(__SSE2__) || defined(__ARM_NEON)
// The compiler's generic vectors, sixteen bytes at a time, on the machines that hold them in
// registers (elsewhere the compiler would take them apart byte by byte).
using Bytes [[gnu::vector_size(16)]] = signed char;
static_assert(2 * sizeof(Bytes) == kBlockSize);

// 0xff for each of the sixteen bytes at p that is not plain, 0 for the others.
Bytes specialLanes(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  // Below 0x20 as signed bytes: the control characters and every byte from 0x80 up.
  return (v < 0x20) | (v == '"') | (v == '\\');
}

// Whether the kBlockSize bytes at p are all plain.
bool blockIsPlain(const char* p) {
  const Bytes special = specialLanes(p) | specialLanes(p + sizeof(Bytes));
  std::uint64_t halves[2];
  static_assert(sizeof halves == sizeof special);
  std::memcpy(halves, &special, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// One bit for each of the kBlockSize bytes at p that is not plain: bit i for p[i].
std::uint32_t specialMask(const char* p) {
  const Bytes special[2] = {specialLanes(p), specialLanes(p + sizeof(Bytes))};
  Word words[kBlockSize / kWordSize];
  static_assert(sizeof words == sizeof special);
  std::memcpy(words, special, sizeof words);
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < std::size(words); ++i)
    mask |= static_cast<std::uint32_t>(gather(words[i])) << (i * kWordSize);
  return mask;
}
#else
// The same a word at a time.
bool blockIsPlain(const char* p) {
  Word marks = 0;
  for (std::size_t i = 0; i < kBlockSize; i += kWordSize) marks |= specialBytes(load(p + i));
  return marks == 0;
}

std::uint32_t specialMask(const char* p) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kBlockSize; i += kWordSize)
    mask |= static_cast<std::uint32_t>(gather(specialBytes(load(p + i)))) << i;
  return mask;
}
#endif

// Copies the plain bytes from p on to out, up to the first other byte, end or limit; returns
// how many it copied. May write more bytes after them, never past limit.
std::size_t copyPlain(const char* p, const char* end, char* out, const char* limit) {
  const char* const start = p;
  const auto left = [&] { return static_cast<std::size_t>(end - p); };
  const auto room = [&] { return static_cast<std::size_t>(limit - out); };
  while (left() >= kBlockSize && room() >= kBlockSize) {
    fetchAhead(p);
    std::memcpy(out, p, kBlockSize);
    if (!blockIsPlain(p)) {
      return static_cast<std::size_t>(p - start) +
             static_cast<std::size_t>(__builtin_ctz(specialMask(p)));
    }
    p += kBlockSize;
    out += kBlockSize;
  }
  if (p != end && static_cast<std::size_t>(end - start) >= kBlockSize && room() >= kBlockSize) {
    // Fewer than a block left, after at least a block copied: the text's last block, whose
    // bytes before p have just been copied as they are, and are written again.
    const std::size_t n = left();
    const std::size_t seen = kBlockSize - n;
    std::memcpy(out - seen, end - kBlockSize, kBlockSize);
    // The bit after the text's end stops the count there.
    const std::uint32_t marks = (specialMask(end - kBlockSize) >> seen) | (std::uint32_t{1} << n);
    return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(marks));
  }
  while (left() >= kWordSize && room() >= kWordSize) {
    const Word w = load(p);
    std::memcpy(out, &w, sizeof w);
    if (const Word marks = specialBytes(w)) {
      return static_cast<std::size_t>(p - start) + firstMarked(marks);
    }
    p += kWordSize;
    out += kWordSize;
  }
  while (p != end && out != limit && isPlain(static_cast<unsigned char>(*p))) *out++ = *p++;
  return static_cast<std::size_t>(p - start);
}

// Writes the escape of c, a control character, '"' or '\\', in the JSON library's form (the
// control characters without a letter of their own as \u00xx, in lower case); returns the end
// of what was written.
char* escape(unsigned char c, char* out) {
  // The letter after the backslash, for each control character that has one.
  static constexpr char letters[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0};
  const char letter = c < 0x20 ? letters[c] : static_cast<char>(c);
  if (letter != 0) {
    out[0] = '\\';
    out[1] = letter;
    return out + 2;
  }
  static constexpr char hex[] = "0123456789abcdef";
  const char code[kLongestPiece] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
  std::memcpy(out, code, sizeof code);
  return out + sizeof code;
}

// What begins at a byte from 0x80 up: a well-formed UTF-8 sequence of length bytes, or an
// invalid one, the lead byte and the continuation bytes that fit it before the first that does
// not (or the text's end). The JSON library writes one U+FFFD for each such invalid sequence
// and reads the byte that broke it anew.
struct Utf8 {
  std::size_t length;
  bool valid;
};

Utf8 utf8At(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = p[0];
  std::size_t continuations;
  // The range of the first continuation byte: narrower after E0 (no overlong forms), ED (no
  // surrogates), F0 (no overlong forms) and F4 (nothing beyond U+10FFFF).
  unsigned lowest = 0x80, highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (p + i == end || p[i] < lowest || p[i] > highest) return {i, false};
    lowest = 0x80;
    highest = 0xBF;
  }
  return {continuations + 1, true};
}

// The entry as a text entry, or null. The dynamic_cast is skipped for an entry that is exactly a
// text entry, as nearly every row of a long list is.
const eListBoxEntryText* asText(const eListBoxEntry* entry) {
  if (!entry) return nullptr;
  if (typeid(*entry) == typeid(eListBoxEntryText)) {
    return static_cast<const eListBoxEntryText*>(entry);
  }
  return dynamic_cast<const eListBoxEntryText*>(entry);
}

}  // namespace

JsonWriter::JsonWriter(Sink sink, std::size_t capacity)
    : m_sink(std::move(sink)),
      m_buffer(new char[std::max(capacity, kMinimumCapacity)]),
      m_capacity(std::max(capacity, kMinimumCapacity)) {}

JsonWriter& JsonWriter::beginObject() {
  open('{');
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  open('[');
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::value(int number) {
  separate();
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  put(flag ? std::string_view("true") : std::string_view("false"));
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  put(std::string_view("null"));
  return *this;
}

JsonWriter& JsonWriter::newline() {
  put('\n');
  return *this;
}

void JsonWriter::flush() {
  if (m_size == 0) return;
  const std::size_t size = m_size;
  // Emptied first: a sink that throws leaves nothing to be sent twice.
  m_size = 0;
  m_sink(std::string_view(m_buffer.get(), size));
}

void JsonWriter::reset() {
  m_size = 0;
  m_hasValue.clear();
  m_afterKey = false;
}

void JsonWriter::open(char bracket) {
  separate();
  put(bracket);
  m_hasValue.push_back(false);
}

void JsonWriter::close(char bracket) {
  if (!m_hasValue.empty()) m_hasValue.pop_back();
  put(bracket);
}

void JsonWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_size == m_capacity) flush();
    const std::size_t n = std::min(bytes.size(), m_capacity - m_size);
    std::memcpy(m_buffer.get() + m_size, bytes.data(), n);
    m_size += n;
    bytes.remove_prefix(n);
  }
}

void JsonWriter::putEscaped(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  char* const buffer = m_buffer.get();
  char* const limit = buffer + m_capacity;
  char* out = buffer + m_size;
  // Room for n bytes (at most kLongestPiece) at out: the buffer goes to the sink when it has
  // less.
  const auto reserve = [&](std::size_t n) {
    if (static_cast<std::size_t>(limit - out) < n) {
      m_size = static_cast<std::size_t>(out - buffer);
      flush();
      out = buffer;
    }
  };

  reserve(1);
  *out++ = '"';
  while (p != end) {
    const std::size_t plain = copyPlain(p, end, out, limit);
    p += plain;
    out += plain;
    if (p == end) break;
    reserve(kLongestPiece);
    const auto* const at = reinterpret_cast<const unsigned char*>(p);
    if (isPlain(*at)) continue;  // the buffer was full
    if (*at < 0x80) {
      out = escape(*at, out);
      ++p;
      continue;
    }
    const Utf8 sequence = utf8At(at, reinterpret_cast<const unsigned char*>(end));
    if (sequence.valid) {
      std::memcpy(out, p, sequence.length);
      out += sequence.length;
    } else {
      std::memcpy(out, kReplacement, sizeof kReplacement - 1);
      out += sizeof kReplacement - 1;
    }
    p += sequence.length;
  }
  reserve(1);
  *out++ = '"';
  m_size = static_cast<std::size_t>(out - buffer);
}

void describe(const eWidget& w, JsonWriter& out) {
  const auto* list = dynamic_cast<const eListBoxBase*>(&w);
  const auto* box = dynamic_cast<const eMessageBox*>(&w);
  const bool button = dynamic_cast<const eButton*>(&w) != nullptr;
  const eRect area = w.getClientRect();
  const eWidget* parent = w.getParent();

  // The members in the order of their names, as the dump has always written them.
  out.beginObject();
  if (box) {
    out.key("button").value(box->getCurrentButton());
    out.key("caption").value(box->getCaption());
  }
  out.key("children").beginArray();
  for (const eWidget* child : w.getChildren()) describe(*child, out);
  out.endArray();
  if (list) {
    const int current = list->getCurrentIndex();
    out.key("current");
    if (current >= 0) {
      out.value(current);
    } else {
      out.null();
    }
  }
  if (box) out.key("default").value(box->getDefault());
  if (list) {
    out.key("entries").beginArray();
    const int count = list->getCount();
    // Each entry is looked up a row ahead and fetched into the cache while the row before it
    // is written.
    const eListBoxEntry* next = list->entryAt(0);
    for (int i = 0; i < count; ++i) {
      const eListBoxEntry* entry = next;
      next = list->entryAt(i + 1);
      if (next) __builtin_prefetch(next);
      const eListBoxEntryText* text = asText(entry);
      out.beginObject();
      out.key("help").value(entry ? std::string_view(entry->getHelpText()) : std::string_view());
      out.key("text").value(text ? std::string_view(text->getText()) : std::string_view());
      out.endObject();
    }
    out.endArray();
  }
  if (box) out.key("flags").value(box->getFlags());
  out.key("focus").value(parent != nullptr && parent->getEffectiveFocus() == &w);
  out.key("h").value(area.height());
  out.key("name");
  if (w.hasName()) {
    out.value(w.getName());
  } else {
    out.null();
  }
  if (button) {
    out.key("shortcut");
    if (w.getShortcut().empty()) {
      out.null();
    } else {
      out.value(w.getShortcut());
    }
  }
  out.key("text").value(box ? box->getMessage() : w.getText());
  out.key("type").value(typeName(w));
  out.key("visible").value(w.isVisible());
  out.key("w").value(area.width());
  out.key("x").value(area.left());
  out.key("y").value(area.top());
  out.endObject();
}

std::string describeJson(const eWidget& w) {
  std::string text;
  JsonWriter out([&text](std::string_view piece) { text.append(piece); });
  describe(w, out);
  out.flush();
  return text;
}

}  // namespace toolkit
