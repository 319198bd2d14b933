// Text that came from outside the host (a command's output, a name from a device image, a
// plug-in's texts), made safe to show: as it is where it is plain text, and with every byte or
// character that a terminal would act on written out instead. The one escaping function of
// everything the host prints.
#pragma once

#include <string>
#include <string_view>

namespace host {

// text with its control characters (C0 but the tab, DEL, C1) and the bytes that are no UTF-8
// written as \xNN (each byte), and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as \uNNNN.
std::string harmless(std::string_view text);

// JSON text, written in pieces, with the code points that JSON keeps raw but a terminal acts
// on or that reorder what it shows (C1 and the bidirectional controls above) as JSON's own
// \uNNNN escapes: the same JSON to a reader, and nothing a terminal acts on. Such code points
// stand only in strings (the rest of JSON text is ASCII), so that no parsing is needed; the
// text is valid UTF-8 (as the JSON writer makes it). Nothing is allocated: a sequence split
// between two pieces is held back (at most three bytes) until the next.
class JsonForTerminal {
 public:
  // Hands what to write for piece to write(std::string_view), in order.
  template <class Write>
  void pass(std::string_view piece, Write&& write) {
    if (m_heldSize > 0) {
      const std::size_t need = sequenceLength(m_held[0]);
      while (m_heldSize < need && !piece.empty()) {
        m_held[m_heldSize++] = piece.front();
        piece.remove_prefix(1);
      }
      if (m_heldSize < need) return;
      emit(std::string_view(m_held, m_heldSize), write);
      m_heldSize = 0;
    }
    std::size_t run = 0, i = 0;
    while (i < piece.size()) {
      // JSON text is mostly ASCII, which passes as it is: skipped a word at a time.
      i = asciiUpTo(piece, i);
      if (i == piece.size()) break;
      const std::size_t length = sequenceLength(piece[i]);
      if (i + length > piece.size()) {
        write(piece.substr(run, i - run));
        for (std::size_t k = i; k < piece.size(); ++k) m_held[m_heldSize++] = piece[k];
        return;
      }
      const std::string_view sequence = piece.substr(i, length);
      if (char escape[escapeLength]; escapeOf(sequence, escape)) {
        write(piece.substr(run, i - run));
        write(std::string_view(escape, escapeLength));
        run = i + length;
      }
      i += length;
    }
    write(piece.substr(run));
  }

 private:
  static constexpr std::size_t escapeLength = 6;  // \uNNNN
  // The position of the first byte from 0x80 up in piece at or after from, or its size.
  static std::size_t asciiUpTo(std::string_view piece, std::size_t from);
  static std::size_t sequenceLength(char lead);
  // The escape of a sensitive sequence into out; false for any other sequence.
  static bool escapeOf(std::string_view sequence, char* out);
  template <class Write>
  static void emit(std::string_view sequence, Write& write) {
    char escape[escapeLength];
    write(escapeOf(sequence, escape) ? std::string_view(escape, escapeLength) : sequence);
  }

  char m_held[4] = {};
  std::size_t m_heldSize = 0;
};

}  // namespace host
