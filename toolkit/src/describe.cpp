// The widget tree as JSON, streamed through a bounded buffer. The only user of the JSON library
// in the toolkit: it checks and escapes every text that is not plain ASCII.
#include "describe.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "elistbox.h"
#include "emessagebox.h"
#include "runtime.h"

namespace toolkit {

namespace {

// The escapes of the ASCII characters that a JSON string cannot hold as they are; the others
// below 0x20 are written as \u00xx, in lower case like the JSON library's.
const char* shortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// The most bytes that one byte of a string takes once escaped (\u00xx).
constexpr std::size_t kLongestEscape = 6;
// The writer's smallest buffer: room for the longest escape.
constexpr std::size_t kMinimumCapacity = 16;

// Texts are looked at eight bytes at a time: a row of a long list is mostly plain text.
using Word = std::uint64_t;
constexpr Word kOnes = 0x0101010101010101;
constexpr Word kHighs = 0x8080808080808080;

Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether a byte of w (all of them below 0x80) is below n (at most 0x80).
constexpr Word anyBelow(Word w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
// Whether a byte of w (all of them below 0x80) is c.
constexpr Word anyEqual(Word w, unsigned char c) { return anyBelow(w ^ (kOnes * c), 1); }

// Whether eight bytes of ASCII need an escape: a control character, '"' or '\\'.
bool needsEscape(Word w) { return (anyBelow(w, 0x20) | anyEqual(w, '"') | anyEqual(w, '\\')) != 0; }

bool isAscii(std::string_view text) {
  Word high = 0;
  std::size_t i = 0;
  for (; i + sizeof(Word) <= text.size(); i += sizeof(Word)) high |= load(text.data() + i);
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & kHighs) == 0;
}

// Writes one ASCII byte as a JSON string holds it; returns the end of what was written.
char* escape(unsigned char c, char* out) {
  if (c >= 0x20 && c != '"' && c != '\\') {
    *out++ = static_cast<char>(c);
  } else if (const char* text = shortEscape(c)) {
    *out++ = text[0];
    *out++ = text[1];
  } else {
    static constexpr char hex[] = "0123456789abcdef";
    const char code[kLongestEscape] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    std::memcpy(out, code, sizeof code);
    out += sizeof code;
  }
  return out;
}

// Escapes text, all ASCII, into out, which has room for kLongestEscape bytes per byte;
// returns the end of what was written.
char* escapeAscii(std::string_view text, char* out) {
  std::size_t i = 0;
  for (; i + sizeof(Word) <= text.size(); i += sizeof(Word)) {
    const Word w = load(text.data() + i);
    if (!needsEscape(w)) {
      std::memcpy(out, &w, sizeof w);
      out += sizeof w;
      continue;
    }
    for (std::size_t k = 0; k < sizeof(Word); ++k)
      out = escape(static_cast<unsigned char>(text[i + k]), out);
  }
  for (; i < text.size(); ++i) out = escape(static_cast<unsigned char>(text[i]), out);
  return out;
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

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  putString(name);
  put(':');
  m_afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  putString(text);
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

void JsonWriter::putString(std::string_view text) {
  // Beyond ASCII the JSON library decides: it checks the UTF-8 and replaces what is invalid.
  // Its way costs allocations for every string, too much for every row of a long list, so
  // plain ASCII, nearly every row, is escaped here, in the library's exact form.
  if (!isAscii(text)) {
    put(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  put('"');
  while (!text.empty()) {
    // Straight into the buffer, as much as fits even if every byte takes its longest escape.
    const std::size_t room = m_capacity - m_size;
    if (room < kLongestEscape) {
      flush();
      continue;
    }
    const std::size_t n = std::min(text.size(), room / kLongestEscape);
    char* const start = m_buffer.get() + m_size;
    m_size += static_cast<std::size_t>(escapeAscii(text.substr(0, n), start) - start);
    text.remove_prefix(n);
  }
  put('"');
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
    for (int i = 0; i < count; ++i) {
      const eListBoxEntry* entry = list->entryAt(i);
      const auto* text = dynamic_cast<const eListBoxEntryText*>(entry);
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
