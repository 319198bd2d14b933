// The input of one fuzz run as a read-only stdio stream, as the reading steps take it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzzing {

// A stream over data; null for empty input (fmemopen refuses a size of 0). Close it with
// std::fclose.
inline std::FILE* openInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<std::uint8_t*>(data), size, "r");
}

// The number of lines (line ends) in a column text.
template <class Text>
long lineCount(const Text& text) {
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// The chunks that fgets with a buffer of most + 1 bytes reads from data one by one, NUL bytes
// included: the chunks that the reading steps must take.
inline std::vector<std::string> fgetsChunks(const std::uint8_t* data, std::size_t size,
                                            std::size_t most) {
  std::vector<std::string> chunks;
  std::FILE* f = openInput(data, size);
  if (!f) return chunks;
  std::vector<char> buffer(most + 1);
  for (;;) {
    // Filled with line ends first, so that the NUL that ends the chunk is the last one in it.
    std::fill(buffer.begin(), buffer.end(), '\n');
    if (!std::fgets(buffer.data(), static_cast<int>(buffer.size()), f)) break;
    std::size_t length = most;
    while (buffer[length] != '\0') --length;
    chunks.emplace_back(buffer.data(), length);
  }
  std::fclose(f);
  return chunks;
}

}  // namespace fuzzing
