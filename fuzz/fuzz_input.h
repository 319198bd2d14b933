// The input of one fuzz run as a read-only stdio stream, as the reading steps take it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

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

}  // namespace fuzzing
