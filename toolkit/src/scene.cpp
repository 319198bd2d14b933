// The scene: what the screen shows, composed once from the widget tree.
#include "scene.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "elistbox.h"
#include "emessagebox.h"
#include "esetupwindow.h"
#include "internal.h"
#include "runtime.h"
#include "utf8.h"

namespace toolkit {

namespace {

// The colour keys' names, in ColourKey order after none.
constexpr std::array<std::string_view, 4> colourNames = {"red", "green", "yellow", "blue"};
// The three colour tables run in parallel: an index found in one is used to read another, so they
// must keep the same order and length. Index 2, for example, is "yellow", ColourKey::yellow and
// rcYellow.
constexpr std::array<ColourKey, 4> colourKeys = {ColourKey::red, ColourKey::green,
                                                 ColourKey::yellow, ColourKey::blue};
constexpr std::array<int, 4> colourRcKeys = {rcRed, rcGreen, rcYellow, rcBlue};

// Room before a list row's text (units).
constexpr int rowInset = 4;
// A list's scroll mark: the room it takes at the right end of its row, and the narrowest list
// that gets one (units).
constexpr int markRoom = 18;
constexpr int narrowestMarkedList = 40;
// A label's colour swatch: its width and its margin to the text and to its row's edges.
constexpr int swatchWidth = 24;
constexpr int swatchMargin = 4;
// How far off the screen an edge is kept as it is; farther ones are held there (units). Rows
// of text that start farther left than that are not composed: nothing of them could show.
constexpr long long farAway = 1 << 20;
// The most characters a row keeps: more than could reach across the screen at any line height
// in either front end.
constexpr std::size_t maxRowChars = 1 << 16;

// ---- text

// Characters that take no room and change nothing visible (zero-width spaces and joiners,
// the byte order mark, tags): left out.
bool invisible(std::uint32_t cp) {
  return (cp >= 0x200B && cp <= 0x200D) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
         cp == 0x180E || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

// Characters that steer the display instead of showing: controls, and the marks, embeddings,
// overrides and isolates that reorder right-to-left text. Each is shown as '?'.
bool steering(std::uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Keeps up to maxChars characters of line, counted in characters, not bytes. Invisible characters
// are dropped before the count, so they use up none of it. The loop has no step of its own: decode
// moves i past the character it reads.
std::string shownText(std::string_view line, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size() && chars < maxChars;) {
    std::uint32_t cp = utf8::decode(line, i);
    if (invisible(cp)) continue;
    // A tab is below 0x20 too, so it has to be caught before the steering test, or it would show
    // as '?' instead of a blank.
    if (cp == '\t') {
      cp = ' ';
    } else if (steering(cp)) {
      cp = '?';
    }
    utf8::append(out, cp);
    ++chars;
  }
  return out;
}

// A text's first line, without its line end ("\n", "\r\n").
std::string_view firstLine(std::string_view text) {
  // Without a '\n', find gives npos and substr keeps the whole text. "ab\r\ncd" is cut to "ab\r"
  // and then to "ab".
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// ---- geometry

int held(long long v) {
  // The sum is formed in long long and clamped before the cast, so edges computed from extreme
  // positions and sizes still fit an int.
  return static_cast<int>(std::clamp(v, -farAway, static_cast<long long>(screenWidth) + farAway));
}

// A rectangle from edges that may lie anywhere: edges far off the screen are held near it.
Rect rectFrom(long long x, long long y, long long w, long long h) {
  // The edges are held, not the size, so a box that starts far away but reaches the screen keeps
  // its near edge. With x = -2000000 and w = 2000100, left is held at -1048576, right stays 100
  // and the width becomes 1048676. A negative size counts as 0.
  const int left = held(x);
  const int top = held(y);
  const int right = held(x + std::max(0LL, w));
  const int bottom = held(y + std::max(0LL, h));
  return Rect{left, top, right - left, bottom - top};
}

// A box that merely touches the screen's edge is off it: right() == 0 or x == screenWidth shows
// nothing.
bool onScreen(const Rect& r) {
  return !r.empty() && r.x < screenWidth && r.y < screenHeight && r.right() > 0 && r.bottom() > 0;
}

// ---- composing

struct Composer {
  // Also the step of the loop over a label's lines, so it must be at least 1 for that loop to
  // advance; fontSize() promises that.
  int lineHeight;
  const eWidget* focus;  // the waiting window's focused widget, or null
  // Refers to the window's own vector, so the window must stay in place until composing is done. A
  // widget is appended before its children.
  std::vector<Widget>& out;

  // A row from x at rowTop up to right, its text indent units from x; nothing when it could
  // not show.
  void addRow(Widget& widget, long long x, long long rowTop, int height, long long right,
              std::string_view line, Style style, int indent = 0) const {
    if (x + indent < -farAway || x >= screenWidth || rowTop >= screenHeight || rowTop + height <= 0)
      return;
    // The box starts at x and the indent is kept apart, so a list's highlight can span the row
    // while its text starts further right. For a text of blanks alone, find_last_not_of gives
    // npos, npos + 1 wraps to 0, and the erase empties the text.
    TextRow row;
    row.box = rectFrom(x, rowTop, right - x, height);
    row.indent = indent;
    row.text = shownText(line, maxRowChars);
    // Blanks at the end show nothing; drawn in cells they would wipe out what lies under them.
    row.text.erase(row.text.find_last_not_of(' ') + 1);
    // A list's row shows its highlight even without text; another row without text is none.
    if (row.text.empty() && widget.kind != Widget::Kind::list) return;
    row.style = style;
    widget.rows.push_back(std::move(row));
  }

  // Splits the label's text at its line ends, one row per line. An empty line adds no row but
  // still takes its height: "a\n\nb" at a line height of 20 gives rows at box.y and box.y + 40. A
  // swatch shifts all the lines to the right, not just the first.
  void label(Widget& widget, const eLabel& label) const {
    const Rect& box = widget.box;
    long long x = box.x;
    widget.key = colourKeyNamed(label.getShortcutPixmap());
    if (widget.key != ColourKey::none) {
      // The height leaves a margin above and below: 20 gives 12. Line heights of 9 or less give 1,
      // so the swatch does not vanish.
      widget.swatch = rectFrom(x, box.y + swatchMargin, swatchWidth,
                               std::max(1, lineHeight - 2 * swatchMargin));
      x += swatchWidth + swatchMargin;
    }
    // A row is kept whole if it starts above this limit, even when its lower part reaches past it.
    const long long bottom = std::min(box.bottom(), screenHeight);
    std::string_view rest = label.getText();
    for (long long rowTop = box.y; !rest.empty() && rowTop < bottom; rowTop += lineHeight) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = firstLine(rest);
      if (!line.empty()) addRow(widget, x, rowTop, lineHeight, box.right(), line, Style::plain);
      // On the last line end is npos, and end + 1 would wrap to 0: nothing would be removed and
      // the same line would be added again further down.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // Relies on add having set widget.focused and widget.kind first: the one picks the highlight's
  // style, the other lets addRow keep rows without text.
  void list(Widget& widget, const eListBoxBase& list) const {
    const Rect& box = widget.box;
    const int count = list.getCount();
    // The fallback also keeps the division for firstShown below from dividing by zero when the
    // list has no item height.
    const int rowHeight = list.getItemHeight() > 0 ? list.getItemHeight() : lineHeight;
    const int rows = list.visibleRows();
    const int current = list.getCurrentIndex();
    // The inner max keeps the upper bound from falling below the lower one when the list is empty,
    // which std::clamp does not allow.
    int top = std::clamp(list.getTop(), 0, std::max(0, count - 1));
    // The toolkit keeps the current entry in view; so does the scene.
    if (current >= 0 && current < top) top = current;
    // Scrolls just far enough to make the current entry the last row: with 5 rows, top 0 and
    // current 12, top becomes 8 and entries 8 to 12 show.
    if (current >= 0 && current >= top + rows) top = current - rows + 1;
    // Set before the early return, so an empty list still reports its numbers.
    widget.count = count;
    widget.top = top;
    widget.current = current;
    if (count == 0) return;
    const bool focused = widget.focused;
    // Only the rows in view, and of those only the ones on the screen.
    const long long firstShown = box.y < 0 ? -static_cast<long long>(box.y) / rowHeight : 0;
    // Starting at firstShown skips rows wholly above the screen: box.y = -50 with rows of 20 gives
    // 2, whose row starts at -10 and still shows in part.
    for (long long i = firstShown; i < rows && top + i < count; ++i) {
      const long long rowTop = box.y + i * rowHeight;
      if (rowTop >= screenHeight) break;
      const int index = static_cast<int>(top + i);
      // An entry that is null or not a text entry gives a null pointer here and an empty text
      // below. It still gets a row, so the highlight can rest on it.
      const auto* entry = dynamic_cast<const eListBoxEntryText*>(list.entryAt(index));
      const std::string_view text = entry ? std::string_view(entry->getText()) : std::string_view();
      const Style style = index != current ? Style::plain
                          : focused        ? Style::current
                                           : Style::currentInactive;
      addRow(widget, box.x, rowTop, rowHeight, box.right(), firstLine(text), style, rowInset);
    }
    // The marks lie over the right end of the first and last rows in view. With 12 entries and 5
    // rows, top 6 has an entry below (6 + 5 < 12) and top 7 has none.
    if (box.w > narrowestMarkedList) {
      const int markX = box.right() - markRoom;
      if (top > 0) widget.moreAbove = rectFrom(markX, box.y, markRoom, rowHeight);
      if (static_cast<long long>(top) + rows < count)
        widget.moreBelow = rectFrom(markX, box.y + static_cast<long long>(rows - 1) * rowHeight,
                                    markRoom, rowHeight);
    }
  }

  // w at its place from (originX, originY), then its children.
  void add(const eWidget& w, long long originX, long long originY) const {
    // Returning here leaves out the whole subtree, so a visible child of a hidden widget does not
    // show.
    if (!w.isVisible()) return;
    // These sums are handed on to the children as they are, while the box gets held edges.
    // Children of a widget far off the screen thus keep their true places.
    const long long x = originX + w.getPosition().x();
    const long long y = originY + w.getPosition().y();
    Widget widget;
    widget.box = rectFrom(x, y, w.getSize().width(), w.getSize().height());
    widget.focused = &w == focus;
    bool shown = true;
    if (onScreen(widget.box)) {
      // The order of these tests matters: a button is also an eLabel, so asking for the label
      // first would turn buttons into labels.
      if (const auto* listBox = dynamic_cast<const eListBoxBase*>(&w)) {
        widget.kind = Widget::Kind::list;
        list(widget, *listBox);
      } else if (const auto* button = dynamic_cast<const eButton*>(&w)) {
        widget.kind = Widget::Kind::button;
        widget.key = colourKeyNamed(button->getShortcut());
        // The button's shortcut is what a colour key acts on, so it wins; the pixmap's colour
        // counts when the shortcut names no colour.
        if (widget.key == ColourKey::none) widget.key = colourKeyNamed(button->getShortcutPixmap());
        // The row is as high as the button's box, unlike a label's rows, and holds the first line
        // of the text.
        addRow(widget, widget.box.x, widget.box.y, widget.box.h, widget.box.right(),
               firstLine(button->getText()), Style::plain);
      } else if (const auto* text = dynamic_cast<const eLabel*>(&w)) {
        widget.kind = Widget::Kind::label;
        label(widget, *text);
      } else if (!w.getText().empty()) {
        widget.kind = Widget::Kind::text;
        addRow(widget, widget.box.x, widget.box.y, lineHeight, widget.box.right(),
               firstLine(w.getText()), Style::plain);
      } else {
        shown = false;
      }
    } else {
      shown = false;
    }
    if (shown) out.push_back(std::move(widget));
    // Runs even when the widget itself was left out, since a child may lie on the screen while its
    // parent is off it or has nothing to show.
    children(w, x, y);
  }

  void children(const eWidget& parent, long long originX, long long originY) const {
    // Goes over the children twice, buttons in the second pass, so that buttons come after their
    // siblings in the output. Within a pass the tree's order is kept. A button nested in another
    // child still comes out along with that child.
    for (const bool buttons : {false, true}) {
      for (const eWidget* child : parent.getChildren()) {
        if ((dynamic_cast<const eButton*>(child) != nullptr) == buttons)
          add(*child, originX, originY);
      }
    }
  }
};

// The first visible button with the colour shortcut in w's visible subtree, as a colour key
// finds it; or null.
const eButton* shortcutButton(const eWidget& w, std::string_view colour) {
  // Must walk as findShortcut in ewidget.cpp does: hidden subtrees skipped, a child before its own
  // descendants, first match wins. Otherwise the status would name a different button from the one
  // the key presses.
  for (const eWidget* child : w.getChildren()) {
    if (!child->isVisible()) continue;
    if (const auto* button = dynamic_cast<const eButton*>(child)) {
      if (button->getShortcut() == colour) return button;
    }
    if (const eButton* found = shortcutButton(*child, colour)) return found;
  }
  return nullptr;
}

// Whether choosing an entry of list reaches anyone.
bool answersChoice(const eListBoxBase& list) {
  // Two instances of eListBox are separate types whatever their entries have in common, so each is
  // asked by its own cast. A list of another entry type is taken to answer.
  if (const auto* text = dynamic_cast<const eListBox<eListBoxEntryText>*>(&list))
    return !text->selected.empty();
  if (const auto* menu = dynamic_cast<const eListBox<eListBoxEntryMenu>*>(&list))
    return !menu->selected.empty();
  return true;
}

// Keys with the same action text share one hint, in the order they were added. In a menu of three
// entries, OK and then 1, 2 and 3 are all added as "open" and end up in a single hint.
void addHint(Status& status, std::vector<int> keys, std::string action) {
  for (auto& hint : status.keys) {
    if (hint.action == action) {
      hint.keys.insert(hint.keys.end(), keys.begin(), keys.end());
      return;
    }
  }
  status.keys.push_back(KeyHint{std::move(keys), std::move(action)});
}

Status statusOf(const eWidget& top) {
  Status status;
  const eWidget* focus = top.getEffectiveFocus();
  const auto buttonText = [](const eWidget& button) {
    return shownText(firstLine(button.getText()), maxRowChars);
  };
  // A message box gets its own short set of hints and returns, so the list and colour key hints
  // below do not apply to it.
  if (const auto* box = dynamic_cast<const eMessageBox*>(&top)) {
    const std::size_t buttons = box->getButtons().size();
    if (buttons > 1) addHint(status, {rcLeft, rcRight}, "choose");
    if (focus && dynamic_cast<const eButton*>(focus)) addHint(status, {rcOk}, buttonText(*focus));
    addHint(status, {rcExit}, buttons > 1 ? "cancel" : "close");
    return status;
  }

  // focus may be null; the cast then gives null as well, and the button branch makes its own
  // check.
  if (const auto* list = dynamic_cast<const eListBoxBase*>(focus)) {
    status.listCount = list->getCount();
    status.listCurrent = list->getCurrentIndex();
    if (list->getCount() > 1) addHint(status, {rcUp, rcDown, rcPageUp, rcPageDown}, "move");
    const bool menu = dynamic_cast<const eSetupWindow*>(&top) != nullptr;
    if (list->getCount() > 0 && answersChoice(*list))
      addHint(status, {rcOk}, menu ? "open" : "choose");
    if (menu && list->getCount() > 0) {
      std::vector<int> digits;
      // Matches eSetupWindow's key handling, where rc1 to rc9 pick entries 0 to 8. Three entries
      // give 1, 2 and 3; more than nine still stop at 9.
      for (int i = 0; i < std::min(9, list->getCount()); ++i) digits.push_back(rc1 + i);
      addHint(status, digits, "open");
    }
  } else if (focus && dynamic_cast<const eButton*>(focus)) {
    addHint(status, {rcOk}, buttonText(*focus));
  }
  for (std::size_t i = 0; i < colourNames.size(); ++i) {
    if (const eButton* button = shortcutButton(top, colourNames[i]))
      addHint(status, {colourRcKeys[i]}, buttonText(*button));
  }
  const auto& loops = modalStack();
  // With no modal loop running, top counts as the outermost window, so the exit key is shown as
  // "quit".
  const bool outermost = loops.empty() || loops.front() == &top;
  addHint(status, {rcExit}, outermost ? "quit" : "back");
  return status;
}

// ---- JSON

using nlohmann::json;

json rectJson(const Rect& r) { return json::array({r.x, r.y, r.w, r.h}); }

// What a scene read back may hold: it may come from another process, and the front ends
// compute with its numbers. Far more than compose ever gives, far less than overflows.
constexpr int maxPlace = 1 << 24;
constexpr int maxScreen = 2048;
constexpr int maxLineHeight = 1000;

// Both bounds are allowed values. what goes into the exception's text, so the caller can tell
// which number was refused.
int numberOf(const json& j, int low, int high, const char* what) {
  const int value = j.get<int>();
  if (value < low || value > high)
    throw std::invalid_argument(std::string("out of range: ") + what);
  return value;
}

Rect rectOf(const json& j) {
  if (!j.is_array() || j.size() != 4) throw std::invalid_argument("a rectangle is [x, y, w, h]");
  // With places and sizes both held to 1 << 24, an edge such as x + w is at most 1 << 25, which
  // leaves plenty of room in an int.
  return Rect{numberOf(j[0], -maxPlace, maxPlace, "x"), numberOf(j[1], -maxPlace, maxPlace, "y"),
              numberOf(j[2], 0, maxPlace, "w"), numberOf(j[3], 0, maxPlace, "h")};
}

// Text read back goes through the same filter as composed text, so control and reordering
// characters in the JSON do not reach the display either.
std::string textOf(const json& j) { return displayText(j.get<std::string>()); }

// toJson indexes these two tables with the enum's numeric value and sceneFromJson casts the index
// back, so the names must stand in the order of the enumerators.
constexpr std::array<std::string_view, 3> styleNames = {"plain", "current", "currentInactive"};
constexpr std::array<std::string_view, 4> kindNames = {"text", "label", "list", "button"};

template <std::size_t N>
std::size_t indexOf(const std::array<std::string_view, N>& names, const json& j, const char* what) {
  const std::string name = j.get<std::string>();
  for (std::size_t i = 0; i < N; ++i) {
    // The returned index is below N, so the callers' cast to an enum stays within the named
    // values; an unknown name throws instead.
    if (names[i] == name) return i;
  }
  throw std::invalid_argument(std::string("not a ") + what + ": " + name);
}

json keyJson(ColourKey key) {
  return key == ColourKey::none ? json(nullptr) : json(std::string(colourName(key)));
}

ColourKey keyOf(const json& j) {
  // JSON null is the one way to write "no key". A string that names no colour, such as "purple",
  // is refused rather than read as none.
  if (j.is_null()) return ColourKey::none;
  const ColourKey key = colourKeyNamed(j.get<std::string>());
  if (key == ColourKey::none) throw std::invalid_argument("not a colour key: " + j.dump());
  return key;
}

}  // namespace

std::string_view colourName(ColourKey key) {
  for (std::size_t i = 0; i < colourKeys.size(); ++i) {
    if (colourKeys[i] == key) return colourNames[i];
  }
  return {};
}

ColourKey colourKeyNamed(std::string_view name) {
  for (std::size_t i = 0; i < colourNames.size(); ++i) {
    // The match is exact: "Red" gives none.
    if (colourNames[i] == name) return colourKeys[i];
  }
  return ColourKey::none;
}

ColourKey colourKeyOf(int key) {
  for (std::size_t i = 0; i < colourRcKeys.size(); ++i) {
    if (colourRcKeys[i] == key) return colourKeys[i];
  }
  return ColourKey::none;
}

bool Widget::operator==(const Widget& o) const {
  // A field left out of this chain would let two widgets that differ in it compare equal, so a new
  // field has to be added here too.
  return kind == o.kind && box == o.box && focused == o.focused && key == o.key &&
         swatch == o.swatch && rows == o.rows && count == o.count && top == o.top &&
         current == o.current && moreAbove == o.moreAbove && moreBelow == o.moreBelow;
}

bool Window::operator==(const Window& o) const {
  return title == o.title && titleBar == o.titleBar && client == o.client && active == o.active &&
         decorated == o.decorated && messageBox == o.messageBox && widgets == o.widgets;
}

Rect Rect::intersect(const Rect& o) const {
  const int left = std::max(x, o.x);
  const int top = std::max(y, o.y);
  const int r = std::min(right(), o.right());
  const int b = std::min(bottom(), o.bottom());
  // Rectangles that only touch do not overlap: {0, 0, 10, 10} and {10, 0, 5, 5} give {10, 0, 0,
  // 0}, which is empty.
  if (r <= left || b <= top) return Rect{left, top, 0, 0};
  return Rect{left, top, r - left, b - top};
}

Rect shownArea(const Window& window, const Widget& widget) {
  // Clips by the window's client area alone; a parent widget does not clip its children.
  return widget.box.intersect(window.client);
}

bool Scene::operator==(const Scene& o) const {
  return width == o.width && height == o.height && lineHeight == o.lineHeight &&
         windows == o.windows && status == o.status;
}

// A character takes at least one byte, so the length in bytes is a limit that cuts nothing off.
std::string displayText(std::string_view line) { return shownText(line, line.size()); }

Scene compose(const eWidget& top) {
  Scene scene;
  scene.lineHeight = detail::fontSize();
  // Goes through the windows in creation order. top does not choose what is shown; it marks the
  // active window, whose focused widget is highlighted, and supplies the status.
  for (const eWidget* w : topLevels()) {
    if (!w->isVisible()) continue;
    Window window;
    window.active = w == &top;
    if (dynamic_cast<const eWindow*>(w)) {
      const eRect client = w->getClientRect();
      window.client = rectFrom(client.left(), client.top(), client.width(), client.height());
      // The client rectangle lies below the title bar, so the bar is found by going up from the
      // client's top by its height.
      window.titleBar =
          rectFrom(client.left(), static_cast<long long>(client.top()) - eWindow::titleBarHeight,
                   client.width(), eWindow::titleBarHeight);
      std::string_view title = firstLine(w->getText());
      const auto* box = dynamic_cast<const eMessageBox*>(w);
      // A message box whose window text has an empty first line is titled with its caption
      // instead.
      if (title.empty() && box) title = firstLine(box->getCaption());
      window.title = shownText(title, maxRowChars);
      window.messageBox = box != nullptr;
      const Composer composer{scene.lineHeight, window.active ? w->getEffectiveFocus() : nullptr,
                              window.widgets};
      // Starts with the children, since the window itself appears as title bar and client area,
      // not as a widget. Their positions count from the client area's corner.
      composer.children(*w, client.left(), client.top());
    } else {
      // A widget made without a parent: at its place on the screen, without decoration.
      window.decorated = false;
      window.client = rectFrom(w->getPosition().x(), w->getPosition().y(), w->getSize().width(),
                               w->getSize().height());
      const Composer composer{scene.lineHeight, nullptr, window.widgets};
      // Unlike a window, this widget is itself added to the output. Its position is already a
      // place on the screen, hence the origin of 0, 0.
      composer.add(*w, 0, 0);
    }
    scene.windows.push_back(std::move(window));
  }
  scene.status = statusOf(top);
  return scene;
}

// Moves the focused list to its first or last selectable entry and returns whether the current
// entry changed. It is false without a focused list, without a selectable entry, or when the list
// is already there.
bool moveToEnd(eWidget& window, bool last) {
  auto* list = dynamic_cast<eListBoxBase*>(window.getEffectiveFocus());
  if (!list) return false;
  const int count = list->getCount();
  for (int i = 0; i < count; ++i) {
    eListBoxEntry* entry = list->entryAt(last ? count - 1 - i : i);
    if (!entry || !entry->getSelectable()) continue;
    if (entry == list->getCurrentEntry()) return false;
    list->setCurrentEntry(entry);
    return true;
  }
  return false;
}

std::string fitText(std::string_view text, double room,
                    const std::function<double(std::string_view)>& width) {
  // A text that fits is returned whole; the mark is added just when something is cut off.
  if (width(text) <= room) return std::string(text);
  // The starts of text that end on a character's boundary, by their number of characters.
  std::vector<std::size_t> ends{0};
  for (std::size_t i = 0; i < text.size();) {
    utf8::decode(text, i);
    ends.push_back(i);
  }
  const auto withMark = [&](std::size_t chars) {
    return std::string(text.substr(0, ends[chars])) + std::string(cutMark);
  };
  // Ensures that the search's starting point, no characters and the mark alone, fits. Where even
  // that is too wide, the result is empty.
  if (width(cutMark) > room) return {};
  // The most characters that fit with the mark after them.
  std::size_t low = 0;
  std::size_t high = ends.size() - 1;
  // Narrows down the count, relying on the width not shrinking as characters are added. If
  // characters and mark are 1 wide each, "hello" in a room of 3 tries 3 (too wide), 1 and 2 (both
  // fit), and gives "he" with the mark.
  while (low < high) {
    // Rounded up: with high one above low, rounding down would give low again and the loop would
    // not end when it fits.
    const std::size_t mid = (low + high + 1) / 2;
    if (width(withMark(mid)) <= room) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return withMark(low);
}

// The names written here are the ones sceneFromJson asks for, so a name changed on one side has to
// change on the other.
json toJson(const Scene& scene) {
  json windows = json::array();
  for (const Window& w : scene.windows) {
    json widgets = json::array();
    for (const Widget& widget : w.widgets) {
      json rows = json::array();
      for (const TextRow& row : widget.rows) {
        rows.push_back({{"box", rectJson(row.box)},
                        {"indent", row.indent},
                        {"text", row.text},
                        {"style", std::string(styleNames[static_cast<std::size_t>(row.style)])}});
      }
      widgets.push_back({{"kind", std::string(kindNames[static_cast<std::size_t>(widget.kind)])},
                         {"box", rectJson(widget.box)},
                         {"focused", widget.focused},
                         {"key", keyJson(widget.key)},
                         {"swatch", rectJson(widget.swatch)},
                         {"rows", std::move(rows)},
                         {"count", widget.count},
                         {"top", widget.top},
                         {"current", widget.current},
                         {"moreAbove", rectJson(widget.moreAbove)},
                         {"moreBelow", rectJson(widget.moreBelow)}});
    }
    windows.push_back({{"title", w.title},
                       {"titleBar", rectJson(w.titleBar)},
                       {"client", rectJson(w.client)},
                       {"active", w.active},
                       {"decorated", w.decorated},
                       {"messageBox", w.messageBox},
                       {"widgets", std::move(widgets)}});
  }
  json hints = json::array();
  for (const KeyHint& hint : scene.status.keys) {
    json keys = json::array();
    // Keys are written by name, not by number, and keyFromName turns them back on reading.
    for (const int key : hint.keys) keys.push_back(std::string(keyName(key)));
    hints.push_back({{"keys", std::move(keys)}, {"action", hint.action}});
  }
  return {{"width", scene.width},
          {"height", scene.height},
          {"lineHeight", scene.lineHeight},
          {"windows", std::move(windows)},
          {"status",
           {{"keys", std::move(hints)},
            {"listCurrent", scene.status.listCurrent},
            {"listCount", scene.status.listCount}}}};
}

// at() throws on a missing name, and the checks throw on a bad value. The scene is built in a
// local, so the caller gets a complete scene or an exception, not a half-filled one.
Scene sceneFromJson(const json& j) {
  Scene scene;
  scene.width = numberOf(j.at("width"), 1, maxScreen, "width");
  scene.height = numberOf(j.at("height"), 1, maxScreen, "height");
  scene.lineHeight = numberOf(j.at("lineHeight"), 1, maxLineHeight, "lineHeight");
  for (const json& w : j.at("windows")) {
    Window window;
    window.title = textOf(w.at("title"));
    window.titleBar = rectOf(w.at("titleBar"));
    window.client = rectOf(w.at("client"));
    window.active = w.at("active").get<bool>();
    window.decorated = w.at("decorated").get<bool>();
    window.messageBox = w.at("messageBox").get<bool>();
    for (const json& g : w.at("widgets")) {
      Widget widget;
      widget.kind = static_cast<Widget::Kind>(indexOf(kindNames, g.at("kind"), "widget kind"));
      widget.box = rectOf(g.at("box"));
      widget.focused = g.at("focused").get<bool>();
      widget.key = keyOf(g.at("key"));
      widget.swatch = rectOf(g.at("swatch"));
      for (const json& r : g.at("rows")) {
        TextRow row;
        row.box = rectOf(r.at("box"));
        row.indent = numberOf(r.at("indent"), 0, maxPlace, "indent");
        row.text = textOf(r.at("text"));
        row.style = static_cast<Style>(indexOf(styleNames, r.at("style"), "text style"));
        widget.rows.push_back(std::move(row));
      }
      widget.count = g.at("count").get<int>();
      widget.top = g.at("top").get<int>();
      widget.current = g.at("current").get<int>();
      widget.moreAbove = rectOf(g.at("moreAbove"));
      widget.moreBelow = rectOf(g.at("moreBelow"));
      window.widgets.push_back(std::move(widget));
    }
    scene.windows.push_back(std::move(window));
  }
  const json& status = j.at("status");
  for (const json& h : status.at("keys")) {
    KeyHint hint;
    for (const json& k : h.at("keys")) {
      const auto key = keyFromName(k.get<std::string>());
      if (!key) throw std::invalid_argument("not a key: " + k.dump());
      hint.keys.push_back(*key);
    }
    hint.action = textOf(h.at("action"));
    scene.status.keys.push_back(std::move(hint));
  }
  scene.status.listCurrent = status.at("listCurrent").get<int>();
  scene.status.listCount = status.at("listCount").get<int>();
  return scene;
}

std::string toJsonLine(const Scene& scene) {
  // An indent of -1 puts everything on one line, and line ends inside strings are escaped; no line
  // end is added after it. Bytes that are not valid UTF-8 are replaced instead of making dump
  // throw.
  return toJson(scene).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Malformed JSON makes parse throw, so a caller has to expect exceptions from the parser as well
// as from sceneFromJson's checks.
Scene sceneFromJsonLine(std::string_view line) { return sceneFromJson(json::parse(line)); }

}  // namespace toolkit
