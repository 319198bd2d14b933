/*
 * Turns a scene, measured in the toolkit's units, into a grid of character cells and the lines of
 * text that go with it. layOut() scales each window and widget to cells and paints them in the
 * scene's order, so that later ones cover earlier ones, and notes where the focus, the active
 * window and its buttons lie. The painting goes through CellGrid, which keeps one rule: a wide
 * character has its glyph in its left cell and an empty glyph in its right one, and overwriting
 * either half blanks the other. sceneText() joins the grid's text with the list position and the
 * key help.
 */
#include "scenetext.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "utf8.h"

namespace host {

namespace {

using toolkit::ColourKey;
using toolkit::Scene;
using toolkit::Widget;

// The frame's lines, the list's scroll marks.
constexpr char horizontal[] = "─";
constexpr char vertical[] = "│";
constexpr char topLeft[] = "┌";
constexpr char topRight[] = "┐";
constexpr char bottomLeft[] = "└";
constexpr char bottomRight[] = "┘";
constexpr char arrowUp[] = "↑";
constexpr char arrowDown[] = "↓";

// What the terminal calls the toolkit's keys, in eRCKey order up to the colour keys, with and
// without Unicode; the colour keys go by their colours' names.
constexpr struct {
  const char* unicode;
  const char* ascii;
} keyWords[] = {
    {"↑", "Up"},      {"↓", "Down"},    {"←", "Left"},      {"→", "Right"},
    {"PgUp", "PgUp"}, {"PgDn", "PgDn"}, {"Enter", "Enter"}, {"Esc", "Esc"},
};
constexpr int keyWordCount = static_cast<int>(sizeof keyWords / sizeof keyWords[0]);
// keysText() uses the key itself as the index into keyWords, so the table must end just where the
// colour keys begin.
static_assert(keyWordCount == rcRed, "a word for every key before the colour keys");

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero: -1 by
// 10 gives -(10 / 10) = -1, not 0. Things left of or above the screen have negative coordinates.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The columns one character takes, and the text it is shown as.
int columnsOf(std::uint32_t cp, bool unicode) {
  if (!unicode && cp > 0x7E) return 1;
  const int w = ::wcwidth(static_cast<wchar_t>(cp));
  return w < 0 ? 1 : w;
}

// Must agree with columnsOf(): whatever is shown as "?" here is counted there as one column, or
// the text after it would be misplaced.
std::string glyphOf(std::uint32_t cp, bool unicode) {
  if ((!unicode && cp > 0x7E) || ::wcwidth(static_cast<wchar_t>(cp)) < 0) return "?";
  std::string glyph;
  utf8::append(glyph, cp);
  return glyph;
}

struct Scale {
  int lineHeight;

  // Rounds the edges, not the sizes, so that boxes that touch in units still touch in cells. With
  // a line height of 20, a box at y 30 of height 5 has both edges round to row 2, and its bottom
  // is then moved to 3.
  CellRect cells(const toolkit::Rect& r) const {
    CellRect c{toCell(r.y, lineHeight), toCell(r.x, unitsPerColumn), toCell(r.y + r.h, lineHeight),
               toCell(r.x + r.w, unitsPerColumn)};
    // Anything with a height shows on at least one row, anything with a width in one column.
    if (r.h > 0 && c.bottom <= c.top) c.bottom = c.top + 1;
    if (r.w > 0 && c.right <= c.left) c.right = c.left + 1;
    return c;
  }
  int row(int y) const { return toCell(y, lineHeight); }
  int col(int x) const { return toCell(x, unitsPerColumn); }
};

// Draws the text as the terminal shows it (fitted, in brackets) centred on the button's
// middle row, only within clip.
// Returns the row that shows the text.
CellRect layOutButton(CellGrid& grid, const Scale& scale, const Widget& button,
                      const CellRect& clip, bool unicode) {
  const CellRect box = scale.cells(button.box);
  // The key's colour already sets the button apart, and reversing it would swap that colour away
  // from the background.
  const bool keyed = button.key != ColourKey::none;
  // The focused button: reversed, or underlined where the colour shows which key it is.
  const unsigned attr = !button.focused ? 0u
                        : keyed         ? attrBold | attrUnderline
                                        : attrReverse | attrBold;
  grid.fill(box.intersect(clip), attr, button.key);
  const std::string text = button.rows.empty() ? std::string() : button.rows.front().text;
  const int room = box.right - box.left;
  // Below three columns the brackets would leave no room for text, so they are dropped. In a box
  // of 10 columns "OK" becomes "[OK]", 4 wide, and starts (10 - 4) / 2 = 3 columns in.
  const std::string shown =
      room >= 3 ? "[" + fitColumns(text, room - 2, unicode) + "]" : fitColumns(text, room, unicode);
  const int width = textColumns(shown, unicode);
  const int col = box.left + std::max(0, (room - width) / 2);
  // With an even number of rows the upper of the two middle ones: row 0 of 2, row 1 of 3.
  const int row = box.top + (box.bottom - box.top - 1) / 2;
  grid.put(row, col, shown, clip, attr, button.key);
  return CellRect{row, box.left, row + 1, box.right};
}

// The list's rows, the current one highlighted, and its scroll marks, only within box (what
// shows of the list); the focused list's current row in focus.
void layOutList(CellGrid& grid, const Scale& scale, const Widget& list, const CellRect& box,
                CellRect& focus) {
  for (const auto& row : list.rows) {
    const int r = scale.row(row.box.y);
    unsigned attr = 0;
    if (row.style != toolkit::Style::plain) {
      attr = row.style == toolkit::Style::current ? attrReverse : attrBold | attrUnderline;
      const CellRect rowCells = scale.cells(row.box);
      // One row high, even where the row's box covers several, so that the highlight lies on the
      // row that has the text.
      const CellRect line = CellRect{r, rowCells.left, r + 1, rowCells.right}.intersect(box);
      grid.fill(line, attr);
      if (list.focused) focus = line;
    }
    grid.put(r, scale.col(row.box.x + row.indent), row.text, box, attr);
  }
  const auto mark = [&](const toolkit::Rect& at, const char* arrow) {
    // In a list of one or two columns the mark would hide the text.
    if (at.empty() || box.right - box.left <= 2) return;
    const CellRect cells = scale.cells(at);
    const int r = cells.top;
    const int c = cells.right - 1;
    // The cell's attributes are read below before set() could refuse a cell outside the grid, so
    // the position is checked first.
    if (r < box.top || r >= box.bottom || c < box.left || c >= box.right || r < 0 ||
        r >= grid.rows() || c < 0 || c >= grid.cols())
      return;
    // Keeps the cell's attributes, so that a mark on the highlighted row stays highlighted.
    grid.set(r, c, arrow, grid.at(r, c).attr);
  };
  mark(list.moreAbove, arrowUp);
  mark(list.moreBelow, arrowDown);
}

// One window's frame: lines around the title row and the client area.
void layOutFrame(CellGrid& grid, const CellRect& frame, unsigned attr) {
  const auto inGrid = [&](int r, int c) {
    return r >= 0 && r < grid.rows() && c >= 0 && c < grid.cols();
  };
  const auto put = [&](int r, int c, const char* glyph) {
    if (inGrid(r, c)) grid.set(r, c, glyph, attr);
  };
  // The right and bottom edges are exclusive, hence the - 1 for the last column and row. The loops
  // leave out the corners, which are put at the end.
  for (int c = frame.left + 1; c < frame.right - 1; ++c) {
    put(frame.top, c, horizontal);
    put(frame.bottom - 1, c, horizontal);
  }
  for (int r = frame.top + 1; r < frame.bottom - 1; ++r) {
    put(r, frame.left, vertical);
    put(r, frame.right - 1, vertical);
  }
  put(frame.top, frame.left, topLeft);
  put(frame.top, frame.right - 1, topRight);
  put(frame.bottom - 1, frame.left, bottomLeft);
  put(frame.bottom - 1, frame.right - 1, bottomRight);
}

// The names of keys as a hint shows them: a run of digits as "1-4", the arrows together.
std::string keysText(const std::vector<int>& keys, bool unicode) {
  std::string out;
  int previous = -1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int key = keys[i];
    std::string word;
    if (key >= rc0 && key <= rc9) {
      std::size_t last = i;
      while (last + 1 < keys.size() && keys[last + 1] == keys[last] + 1 && keys[last + 1] <= rc9)
        ++last;
      word = std::to_string(key - rc0);
      // Only three digits or more become a range: 1 2 3 4 gives "1-4", while 1 2 stays "1 2".
      if (last >= i + 2) {
        word += "-" + std::to_string(keys[last] - rc0);
        i = last;
      }
    } else if (key >= 0 && key < keyWordCount) {
      word = unicode ? keyWords[key].unicode : keyWords[key].ascii;
    } else if (const ColourKey colour = toolkit::colourKeyOf(key); colour != ColourKey::none) {
      word = std::string(toolkit::colourName(colour));
    } else {
      // A key without a name is left out and does not change previous, so arrows on both sides of
      // it are still joined.
      continue;
    }
    const bool arrows =
        unicode && previous >= rcUp && previous <= rcRight && key >= rcUp && key <= rcRight;
    if (!out.empty() && !arrows) out += ' ';
    out += word;
    // After a range i already stands on its last digit, so previous is that digit.
    previous = keys[i];
  }
  return out;
}

}  // namespace

// Rectangles that do not meet give one whose bottom is not below its top, or whose right is not
// past its left; loops over it do nothing.
CellRect CellRect::intersect(const CellRect& o) const {
  return {std::max(top, o.top), std::max(left, o.left), std::min(bottom, o.bottom),
          std::min(right, o.right)};
}

// Rounds to the nearest cell, halves upwards: with a unit of 10, 14 gives 19 / 10 = 1, 15 gives 2,
// and -6 gives floorDiv(-1, 10) = -1.
int toCell(int units, int unit) { return floorDiv(units + unit / 2, unit); }

// The cells are counted from m_rows and m_cols, so the class must declare these two before
// m_cells.
CellGrid::CellGrid(int rows, int cols, bool unicode)
    : m_rows(std::max(0, rows)),
      m_cols(std::max(0, cols)),
      m_unicode(unicode),
      m_cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_cols)) {}

// Prepares the cells for overwriting by blanking the halves of wide characters that would be left
// outside them; the cells themselves are for the caller to write. With a wide character in columns
// 4 and 5, writing column 5 blanks 4, and writing column 4 blanks 5. The range must lie within the
// grid, as nothing is checked here.
void CellGrid::clear(int row, int col, int width) {
  for (int c = col; c < col + width; ++c) {
    Cell& cell = m_cells[index(row, c)];
    // The right half of a wide character that starts before col.
    if (cell.glyph.empty() && c == col && c > 0) m_cells[index(row, c - 1)].glyph = " ";
    // The left half of a wide character that reaches past the room.
    if (c == col + width - 1 && c + 1 < m_cols && m_cells[index(row, c + 1)].glyph.empty())
      m_cells[index(row, c + 1)].glyph = " ";
  }
}

// Writes one row of text and returns the column where it stopped, or col when the row is outside
// the clip. Characters left of the clip are not drawn but still move x on, so that a text that
// starts outside shows its right part in its proper place.
int CellGrid::put(int row, int col, std::string_view text, const CellRect& clip, unsigned attr,
                  ColourKey colour) {
  // Also limits the clip to the grid, which keeps every index below in range.
  const CellRect room = clip.intersect(CellRect{0, 0, m_rows, m_cols});
  if (row < room.top || row >= room.bottom) return col;
  int x = col;
  long previous = -1;  // the cell that holds the last character written
  for (std::size_t i = 0; i < text.size() && x < room.right;) {
    const std::uint32_t cp = utf8::decode(text, i);
    const int width = columnsOf(cp, m_unicode);
    // A combining mark takes no column: it joins the glyph of the character before it, or is
    // dropped when that one was not written whole.
    if (width == 0) {
      if (previous >= 0)
        m_cells[static_cast<std::size_t>(previous)].glyph += glyphOf(cp, m_unicode);
      continue;
    }
    previous = -1;
    if (x >= room.left && x + width <= room.right) {
      clear(row, x, width);
      Cell& cell = m_cells[index(row, x)];
      cell = Cell{glyphOf(cp, m_unicode), attr, colour};
      // The empty glyph marks the right half; clear() recognises it by that.
      if (width == 2) m_cells[index(row, x + 1)] = Cell{std::string(), attr, colour};
      previous = static_cast<long>(index(row, x));
    } else if (x < room.left && x + width > room.left) {
      // A wide character cut by the left edge: a blank for its visible half.
      clear(row, room.left, 1);
      m_cells[index(row, room.left)] = Cell{" ", attr, colour};
    } else if (x >= room.left && x < room.right) {
      // A wide character cut by the right edge.
      clear(row, x, 1);
      m_cells[index(row, x)] = Cell{" ", attr, colour};
    }
    // Moves on by the full width even when the character was cut or hidden, so that clipping does
    // not shift the rest.
    x += width;
  }
  return x;
}

void CellGrid::fill(const CellRect& area, unsigned attr, ColourKey colour) {
  const CellRect shown = area.intersect(CellRect{0, 0, m_rows, m_cols});
  for (int r = shown.top; r < shown.bottom; ++r) {
    for (int c = shown.left; c < shown.right; ++c) {
      clear(r, c, 1);
      m_cells[index(r, c)] = Cell{" ", attr, colour};
    }
  }
}

// The glyph must be one column wide, as only one cell is prepared and written. The cell keeps its
// colour.
void CellGrid::set(int row, int col, std::string_view glyph, unsigned attr) {
  if (row < 0 || row >= m_rows || col < 0 || col >= m_cols) return;
  clear(row, col, 1);
  Cell& cell = m_cells[index(row, col)];
  cell.glyph = std::string(glyph);
  cell.attr = attr;
}

std::string CellGrid::text() const {
  std::string out;
  for (int r = 0; r < m_rows; ++r) {
    std::string line;
    // The right half of a wide character adds nothing, so the character appears once.
    for (int c = 0; c < m_cols; ++c) line += m_cells[index(r, c)].glyph;
    // For a line of blanks only, the search returns npos, and npos + 1 is 0: the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

// Measures with the same columnsOf() as put(), so that a text fitted to a width also takes that
// width when drawn.
int textColumns(std::string_view text, bool unicode) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) columns += columnsOf(utf8::decode(text, i), unicode);
  return columns;
}

std::string fitColumns(std::string_view text, int columns, bool unicode) {
  return toolkit::fitText(text, columns,
                          [unicode](std::string_view t) { return textColumns(t, unicode); });
}

CellScreen layOut(const Scene& scene, bool unicode) {
  // At least 1, because the line height is a divisor from here on.
  const Scale scale{std::max(1, scene.lineHeight)};
  // Rounds up, unlike toCell(), so that a last partial row gets its place: height 45 with lines of
  // 20 gives 64 / 20 = 3 rows.
  const int rows = (std::max(0, scene.height) + scale.lineHeight - 1) / scale.lineHeight;
  const int cols = (std::max(0, scene.width) + unitsPerColumn - 1) / unitsPerColumn;
  CellScreen screen{CellGrid(rows, cols, unicode), {}, {}, {}, {}};
  CellGrid& grid = screen.grid;
  const CellRect all{0, 0, rows, cols};
  for (const auto& window : scene.windows) {
    const CellRect area = scale.cells(window.client);
    if (window.decorated) {
      // Two rows above the client area, for the line and the title, and one cell on each other
      // side. A client area of rows 5 to 9 gets its title in row 4 and its lines in rows 3 and 10.
      const CellRect frame{area.top - 2, area.left - 1, area.bottom + 1, area.right + 1};
      // Blanks what earlier windows left under this one, the client area included; it must come
      // before the lines, which it would erase.
      grid.fill(frame, 0);
      layOutFrame(grid, frame, window.active ? attrBold : attrDim);
      const CellRect titleRow{area.top - 1, area.left, area.top, area.right};
      const unsigned titleAttr = window.active ? attrReverse | attrBold : attrBold;
      grid.fill(titleRow, titleAttr);
      grid.put(titleRow.top, area.left + 1, window.title, titleRow, titleAttr);
      if (window.active) screen.window = frame.intersect(all);
    }
    for (const auto& widget : window.widgets) {
      const CellRect box = scale.cells(widget.box);
      const CellRect clip = scale.cells(toolkit::shownArea(window, widget));
      switch (widget.kind) {
        case Widget::Kind::list:
          layOutList(grid, scale, widget, clip, screen.focus);
          // No highlighted row has given a place for the focus, so the whole list stands for it.
          if (widget.focused && screen.focus.empty()) screen.focus = box;
          break;
        case Widget::Kind::button: {
          const CellRect textRow = layOutButton(grid, scale, widget, clip, unicode);
          if (widget.focused) screen.focus = textRow;
          if (window.active) {
            // buttons and buttonTexts grow together: the same index means the same button. The
            // text is the full one, not the one shortened to fit.
            screen.buttons.push_back(textRow);
            screen.buttonTexts.push_back(widget.rows.empty() ? std::string()
                                                             : widget.rows.front().text);
          }
          break;
        }
        case Widget::Kind::label:
        case Widget::Kind::text:
          // Before the rows, which would otherwise be painted over where they overlap the swatch.
          if (widget.key != ColourKey::none)
            grid.fill(scale.cells(widget.swatch).intersect(clip), 0, widget.key);
          for (const auto& row : widget.rows)
            grid.put(scale.row(row.box.y), scale.col(row.box.x + row.indent), row.text, clip, 0);
          if (widget.focused) screen.focus = box;
          break;
      }
    }
  }
  return screen;
}

std::string keyHelp(const toolkit::Status& status, bool unicode) {
  std::string out;
  for (const auto& hint : status.keys) {
    const std::string keys = keysText(hint.keys, unicode);
    // A hint whose keys all lack a name is left out, rather than shown as an action without a key.
    if (keys.empty()) continue;
    if (!out.empty()) out += "  ";
    out += keys + ": " + hint.action;
  }
  return out;
}

// A negative count gives no text at all, a negative current row only the count. The current row
// counts from 0: 0 of 5 reads "row 1 of 5".
std::string listPosition(const toolkit::Status& status) {
  if (status.listCount < 0) return {};
  if (status.listCount == 0) return "no rows";
  if (status.listCurrent < 0) return std::to_string(status.listCount) + " rows";
  return "row " + std::to_string(status.listCurrent + 1) + " of " +
         std::to_string(status.listCount);
}

std::string sceneText(const Scene& scene) {
  std::string out = layOut(scene).grid.text();
  // Both lines are written even when empty, so that two lines always follow the grid's rows.
  out += listPosition(scene.status) + "\n";
  out += keyHelp(scene.status) + "\n";
  return out;
}

}  // namespace host
