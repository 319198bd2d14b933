// The toolkit's list box store under arbitrary sequences of what the screens and plug-ins do
// with it: entries made from copied texts and from texts written in the list's text space, with
// and without a key or a help text, of lengths on either side of where a record's header
// changes, many at once so that the list grows long, entries deleted or taken out; after every
// step each entry holds the text and key it was made with, and an entry taken out keeps them
// once its list box has gone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "elistbox.h"

namespace {

// The input read a byte at a time; zeros once it is used up.
class Program {
 public:
  Program(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_at >= m_size; }
  unsigned byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  unsigned word() { return byte() | byte() << 8; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

struct Row {
  std::string text;
  void* key;
  eListBoxEntryText* entry;
};

// Lengths around the header's edges, and any other.
std::size_t lengthOf(Program& p) {
  static constexpr std::size_t edges[] = {0, 1, 2, 127, 128, 253, 254, 255, 16383, 16384, 40000};
  const unsigned pick = p.byte();
  if (pick < 128) return edges[pick % (sizeof edges / sizeof edges[0])];
  return p.word() % 300;
}

std::string textOf(std::size_t length, unsigned seed) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((seed + i * 7) & 0xff);
  return text;
}

void* keyOf(Program& p, unsigned seed) {
  if (p.byte() & 1) return nullptr;
  // Never read or freed: any value will do, even and odd.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000 + seed * 3));
}

bool holds(const Row& row) {
  return row.entry->getText() == row.text && row.entry->getKey() == row.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program p(data, size);
  std::vector<Row> taken;
  {
    eWindow window(1);
    auto* list = new eListBox<eListBoxEntryText>(&window);
    std::vector<Row> rows;
    unsigned seed = 0;
    while (!p.done() && rows.size() < 200000) {
      ++seed;
      switch (p.byte() % 7) {
        case 0: {  // a copied text
          const std::string text = textOf(lengthOf(p), seed);
          void* key = keyOf(p, seed);
          rows.push_back({text, key, new eListBoxEntryText(list, text, key)});
          break;
        }
        case 1: {  // a text written in the text space, all of it or from its second byte on
          const std::size_t length = lengthOf(p);
          const std::size_t room = length + p.byte() % 16;
          const bool fromSecond = length > 0 && (p.byte() & 1);
          void* key = keyOf(p, seed);
          char* at = list->textSpace(room);
          const std::string text = textOf(length, seed);
          std::memcpy(at, text.data(), length);
          const std::string_view kept(at + fromSecond, length - fromSecond);
          rows.push_back({std::string(kept), key, new eListBoxEntryText(list, kept, key)});
          break;
        }
        case 2: {  // text space written in and left to no entry
          const std::size_t length = lengthOf(p);
          std::memset(list->textSpace(length), 'u', length);
          break;
        }
        case 3: {  // a help text: the entry's own values
          const std::string text = textOf(lengthOf(p), seed);
          void* key = keyOf(p, seed);
          rows.push_back({text, key, new eListBoxEntryText(list, text, key, 0, "help")});
          break;
        }
        case 4: {  // many short entries at once: the list grows long
          const unsigned count = p.word() % 30000;
          for (unsigned i = 0; i < count; ++i, ++seed) {
            const std::string text = textOf(1 + seed % 60, seed);
            void* key = (seed & 3) == 0 ? reinterpret_cast<void*>(std::uintptr_t{seed}) : nullptr;
            rows.push_back({text, key, new eListBoxEntryText(list, text, key)});
          }
          break;
        }
        case 5: {  // an entry deleted
          if (rows.empty()) break;
          const std::size_t i = p.word() % rows.size();
          delete rows[i].entry;
          rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
        case 6: {  // an entry taken out, to outlive its list box
          if (rows.empty()) break;
          const std::size_t i = p.word() % rows.size();
          if (list->remove(rows[i].entry) != 0) __builtin_trap();
          taken.push_back(rows[i]);
          rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      if (list->getCount() != static_cast<int>(rows.size())) __builtin_trap();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (list->at(static_cast<int>(i)) != rows[i].entry || !holds(rows[i])) __builtin_trap();
    }
    for (const Row& row : taken) {
      if (!holds(row)) __builtin_trap();
    }
  }
  // The list box has gone with its window; the entries taken out live on.
  for (const Row& row : taken) {
    if (!holds(row)) __builtin_trap();
    delete row.entry;
  }
  return 0;
}
