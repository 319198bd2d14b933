// The toolkit's string and geometry types.
#pragma once

#include <cstddef>
#include <string>

// The toolkit's string: a standard string that is empty when made from a null pointer.
class eString : public std::string {
 public:
  eString() = default;
  eString(const char* s) : std::string(s ? s : "") {}  // NOLINT: implicit like std::string
  eString(const char* s, std::size_t n) : std::string(s ? s : "", s ? n : 0) {}
  eString(const std::string& s) : std::string(s) {}        // NOLINT
  eString(std::string&& s) : std::string(std::move(s)) {}  // NOLINT

  // Replaces the whole content with the printf-style formatted text, of any length.
  eString& sprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// A position in toolkit units.
class ePoint {
 public:
  constexpr ePoint() = default;
  constexpr ePoint(int x, int y) : m_x(x), m_y(y) {}
  constexpr int x() const { return m_x; }
  constexpr int y() const { return m_y; }
  constexpr bool operator==(const ePoint& o) const { return m_x == o.m_x && m_y == o.m_y; }

 private:
  int m_x = 0;
  int m_y = 0;
};

// A size in toolkit units.
class eSize {
 public:
  constexpr eSize() = default;
  constexpr eSize(int width, int height) : m_w(width), m_h(height) {}
  constexpr int width() const { return m_w; }
  constexpr int height() const { return m_h; }
  constexpr bool operator==(const eSize& o) const { return m_w == o.m_w && m_h == o.m_h; }

 private:
  int m_w = 0;
  int m_h = 0;
};

// A rectangle in toolkit units; right() and bottom() lie just outside it.
class eRect {
 public:
  constexpr eRect() = default;
  constexpr eRect(const ePoint& topleft, const eSize& size) : m_pos(topleft), m_size(size) {}
  constexpr int left() const { return m_pos.x(); }
  constexpr int top() const { return m_pos.y(); }
  constexpr int right() const { return m_pos.x() + m_size.width(); }
  constexpr int bottom() const { return m_pos.y() + m_size.height(); }
  constexpr int width() const { return m_size.width(); }
  constexpr int height() const { return m_size.height(); }
  constexpr ePoint topLeft() const { return m_pos; }
  constexpr eSize size() const { return m_size; }

 private:
  ePoint m_pos;
  eSize m_size;
};
