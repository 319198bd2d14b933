// The widget tree as JSON, written as it is walked: the dump's windows and the tests' view of
// a screen. A list's entries go out one by one, so a list of any length costs no more memory
// than the writer's buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class eWidget;

namespace toolkit {

// A JSON text written piece by piece into a buffer of a fixed size, which goes to the sink each
// time it fills and on flush(). Objects, arrays and commas are kept track of here; members are
// written in the order the caller gives them. Strings may hold any bytes: each sequence that is
// not valid UTF-8 comes out as U+FFFD. Nothing here swallows an exception: one thrown by the
// sink or by an allocation leaves the text unfinished until reset().
class JsonWriter {
 public:
  // Receives the text, in order, a piece at a time.
  using Sink = std::function<void(std::string_view)>;
  // The buffer's size in bytes, unless the writer is given another (at least 16).
  static constexpr std::size_t defaultCapacity = 64 * 1024;

  explicit JsonWriter(Sink sink, std::size_t capacity = defaultCapacity);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the object being written.
  JsonWriter& key(std::string_view name) {
    separate();
    putString<true>(name);
    put(':');
    m_afterKey = true;
    return *this;
  }
  JsonWriter& value(std::string_view text) {
    separate();
    putString(text);
    return *this;
  }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(int number);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // A line end between two top-level values (JSON Lines).
  JsonWriter& newline();

  // Hands everything buffered to the sink.
  void flush();
  // Forgets an unfinished text: its open objects and arrays and what is still buffered.
  void reset();

 private:
  // The comma before a value that is not the first in its object or array.
  void separate() {
    if (m_afterKey) {
      m_afterKey = false;
    } else if (!m_hasValue.empty()) {
      if (m_hasValue.back()) put(',');
      m_hasValue.back() = true;
    }
  }
  void open(char bracket);
  void close(char bracket);
  // Defined here so that the many single characters cost no call.
  void put(char c) {
    if (m_size == m_capacity) flush();
    m_buffer[m_size++] = c;
  }
  void put(std::string_view bytes);
  // Writes text as a JSON string: a short one that needs no escape (as a member's name) here,
  // the others in putEscaped. Unrolled, the loop over a name given as a literal comes to a few
  // stores: the checks of its bytes are made when the program is built.
  template <bool unrolled = false>
  void putString(std::string_view text) {
    constexpr std::size_t shortText = 16;
    if (text.size() <= shortText && m_capacity - m_size >= shortText + 2) {
      char* const start = m_buffer.get() + m_size;
      char* out = start;
      *out++ = '"';
      const auto plain = [](unsigned char byte) {
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
      };
      if constexpr (unrolled) {
#pragma GCC unroll 16
        for (const char c : text) {
          if (!plain(static_cast<unsigned char>(c))) break;
          *out++ = c;
        }
      } else {
        for (const char c : text) {
          if (!plain(static_cast<unsigned char>(c))) break;
          *out++ = c;
        }
      }
      if (static_cast<std::size_t>(out - start) == text.size() + 1) {
        *out++ = '"';
        m_size += text.size() + 2;
        return;
      }
    }
    putEscaped(text);
  }
  void putEscaped(std::string_view text);

  Sink m_sink;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity;
  std::size_t m_size = 0;
  // One flag per open object or array: whether it holds a value yet.
  std::vector<unsigned char> m_hasValue;
  bool m_afterKey = false;
};

// Writes w and its children as one JSON object: type, name, text, the geometry x y w h,
// visible, focus and children; a list box adds entries and current, a button its shortcut, a
// message box its text, caption, flags, default and current button. The members come in the
// order of their names.
void describe(const eWidget& w, JsonWriter& out);

// describe's JSON text of w, whole in one string.
std::string describeJson(const eWidget& w);

}  // namespace toolkit
