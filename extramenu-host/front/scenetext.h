// A scene at the terminal's scale: laid out in character cells (what the terminal paints and
// what the snapshot tests compare as text), the status rows' texts, and the --scenes output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime.h"
#include "scene.h"

namespace host {

// Toolkit units per terminal column; a row is one line height (Scene::lineHeight).
constexpr int unitsPerColumn = 8;

// How a cell is drawn, besides its character.
enum Attr : unsigned {
  attrBold = 1,
  attrDim = 2,
  attrReverse = 4,
  attrUnderline = 8,
};

struct Cell {
  // The character with its combining marks, as UTF-8; empty for the right half of a wide
  // character (the cell before holds it).
  std::string glyph = " ";
  unsigned attr = 0;
  // A colour key's colour as the cell's background.
  toolkit::ColourKey colour = toolkit::ColourKey::none;
  bool operator==(const Cell& o) const {
    return glyph == o.glyph && attr == o.attr && colour == o.colour;
  }
};

// Cells: rows [top, bottom), columns [left, right).
struct CellRect {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  bool empty() const { return top >= bottom || left >= right; }
  CellRect intersect(const CellRect& o) const;
};

class CellGrid {
 public:
  // With unicode false every character outside ASCII is written as '?'.
  CellGrid(int rows, int cols, bool unicode = true);

  int rows() const { return m_rows; }
  int cols() const { return m_cols; }
  const Cell& at(int row, int col) const { return m_cells[index(row, col)]; }

  // Writes text (a scene's text: valid UTF-8 without controls) from column col of row, only
  // what falls inside clip (and the grid), each character as wide as it shows in a terminal;
  // returns the column after it.
  int put(int row, int col, std::string_view text, const CellRect& clip, unsigned attr,
          toolkit::ColourKey colour = toolkit::ColourKey::none);
  // Blanks the cells of area (within the grid).
  void fill(const CellRect& area, unsigned attr,
            toolkit::ColourKey colour = toolkit::ColourKey::none);
  // Sets one cell to a character one column wide.
  void set(int row, int col, std::string_view glyph, unsigned attr);

  // The rows as text, one line each, blanks at their ends left out.
  std::string text() const;

 private:
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_cols) +
           static_cast<std::size_t>(col);
  }
  // Makes room for a character of width columns at (row, col): halves of wide characters that
  // it covers are blanked.
  void clear(int row, int col, int width);

  int m_rows;
  int m_cols;
  bool m_unicode;
  std::vector<Cell> m_cells;
};

// The device's screen in cells, with the places that a smaller terminal's view follows.
struct CellScreen {
  CellGrid grid;
  // The waiting window with its frame; the focused widget (a list: its current row, a button:
  // the row of its text); the rows of the waiting window's buttons' texts, and the texts.
  // Empty rectangles where there are none.
  CellRect window;
  CellRect focus;
  std::vector<CellRect> buttons;
  std::vector<std::string> buttonTexts;
};

// The toolkit position in units as a cell (the nearest one) at unit units per cell.
int toCell(int units, int unit);

// Lays the scene out in cells: each window over the ones before it with its frame, its title
// on the row above the client area, and its widgets. With unicode false every character of a
// text outside ASCII is shown as '?' (the frame's lines and the marks stay, for the terminal
// to draw with its own line characters).
CellScreen layOut(const toolkit::Scene& scene, bool unicode = true);

// How many columns text takes in a terminal (combining marks none, wide characters two).
int textColumns(std::string_view text, bool unicode = true);
// text cut to columns with "…" (toolkit::fitText) as the terminal shows it.
std::string fitColumns(std::string_view text, int columns, bool unicode = true);

// The status row of keys: "↑↓ PgUp PgDn: move  Enter: choose  red: delete log  Esc: back".
std::string keyHelp(const toolkit::Status& status, bool unicode = true);
// The focused list's position, "row 20 of 1000000" ("no rows" for an empty list); "" without
// a focused list.
std::string listPosition(const toolkit::Status& status);

// The scene as a terminal of exactly its size shows it, as text: the screen's rows, then the
// list's position and the keys.
std::string sceneText(const toolkit::Scene& scene);

}  // namespace host
