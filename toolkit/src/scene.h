// What the screen shows while a modal loop waits, as plain values: the visible windows with
// their titles, texts, lists, buttons and focus, laid out once here in toolkit units. The
// terminal and the pictures paint a Scene and look at no widget; a Scene is also written and
// read back as one line of JSON.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class eWidget;

namespace toolkit {

// The device's screen, in toolkit units.
inline constexpr int screenWidth = 720;
inline constexpr int screenHeight = 576;

// A rectangle in toolkit units on the screen; right() and bottom() lie just outside it.
struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool empty() const { return w <= 0 || h <= 0; }
  // What this and o have in common; w and h 0 where they do not meet.
  Rect intersect(const Rect& o) const;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The colour keys of the remote control.
enum class ColourKey { none, red, green, yellow, blue };

// The colour's name ("red", "green", "yellow", "blue"; "" for none), and the key of a name
// (none for any other).
std::string_view colourName(ColourKey key);
ColourKey colourKeyNamed(std::string_view name);
// The colour key of a remote control key (rcRed, ...); none for another key.
ColourKey colourKeyOf(int key);

// How a row of text is shown.
enum class Style {
  plain,
  current,          // the current entry of the list that has the keys: highlighted
  currentInactive,  // the current entry of another list: dimly highlighted
};

// One row of text at its place.
struct TextRow {
  // The row: its left edge and top, its width up to the widget's right edge and its height.
  // A highlighted row is filled over the whole of it.
  Rect box;
  // Where the text starts, from the row's left edge (units).
  int indent = 0;
  // One line: valid UTF-8, without its line end and the blanks before it, without control
  // characters (each shown as '?', a tab as a blank) and without invisible format characters.
  std::string text;
  Style style = Style::plain;
  bool operator==(const TextRow& o) const {
    return box == o.box && indent == o.indent && text == o.text && style == o.style;
  }
};

// A widget, with what it shows inside its own rectangle (box): nothing of it is drawn outside
// box, and its rows are only those that reach into box and the screen.
struct Widget {
  enum class Kind {
    text,    // a widget that shows its text's first line
    label,   // lines of text, one line height apart
    list,    // a list box: its rows in view
    button,  // one row of text centred in box, on a face of its colour key's colour
  };
  Kind kind = Kind::text;
  Rect box;
  // The widget that gets the keys of the waiting window.
  bool focused = false;
  // A button's colour key; a label's colour swatch, drawn at swatch before its text.
  ColourKey key = ColourKey::none;
  Rect swatch;
  std::vector<TextRow> rows;
  // Lists: the number of entries, the index of the first row in view and of the current entry
  // (-1 for none); the marks at the right end of the first and last row in view when there is
  // more above or below (empty when there is not).
  int count = 0;
  int top = 0;
  int current = -1;
  Rect moreAbove;
  Rect moreBelow;
  bool operator==(const Widget& o) const;
};

// A visible top-level window.
struct Window {
  // The title (a message box without one shows its caption), in the title bar above client.
  std::string title;
  Rect titleBar;
  Rect client;
  // The window whose loop waits for the key.
  bool active = false;
  // A window with frame and title bar; false for a widget made without a parent, which is
  // drawn bare at its place.
  bool decorated = true;
  bool messageBox = false;
  // In drawing order: a parent before its children; of the children, the buttons last, so
  // that no other text runs over the key that presses one.
  std::vector<Widget> widgets;
  bool operator==(const Window& o) const;
};

// Where widget, one of window's, shows: within its own box and the window's client area. What
// reaches past the client area is cut at the frame (mid-character where a text runs on), and
// the terminal and the pictures cut it there alike.
Rect shownArea(const Window& window, const Widget& widget);

// A key, or keys that do the same, of the waiting window and what it does there.
struct KeyHint {
  std::vector<int> keys;  // eRCKey values
  std::string action;     // "move", "open", a button's text, ...
  bool operator==(const KeyHint& o) const { return keys == o.keys && action == o.action; }
};

// What the waiting window answers to.
struct Status {
  std::vector<KeyHint> keys;
  // The focused list's current entry (from 0, -1 for none) and its number of entries; count
  // -1 when no list has the keys.
  int listCurrent = -1;
  int listCount = -1;
  bool operator==(const Status& o) const {
    return keys == o.keys && listCurrent == o.listCurrent && listCount == o.listCount;
  }
};

struct Scene {
  int width = screenWidth;
  int height = screenHeight;
  // The skin's line height ("fontsize", 20 by default): one row of text, in toolkit units.
  int lineHeight = 20;
  // Bottom first.
  std::vector<Window> windows;
  Status status;
  bool operator==(const Scene& o) const;
};

// The screen while top's modal loop waits: every visible top-level window in creation order
// (the later over the earlier). Lists cost only their rows in view.
Scene compose(const eWidget& top);

// The scene as JSON and back. sceneFromJson takes what another process may have written:
// it throws (nlohmann::json::exception, std::invalid_argument) for anything that is not a
// scene or holds numbers beyond what the front ends can lay out, and makes texts showable.
nlohmann::json toJson(const Scene& scene);
Scene sceneFromJson(const nlohmann::json& json);
// One line of JSON (without a line end), and the scene of such a line.
std::string toJsonLine(const Scene& scene);
Scene sceneFromJsonLine(std::string_view line);

// The text as it fits in room: whole when width(text) <= room, else the longest start of it
// that fits with "…" after it (just "…", or nothing, when even that does not fit). width
// measures text in the caller's units; the terminal and the pictures cut the same way.
std::string fitText(std::string_view text, double room,
                    const std::function<double(std::string_view)>& width);
// The mark that fitText ends a cut text with.
inline constexpr std::string_view cutMark = "…";

// The text shown as a scene shows it: see TextRow::text.
std::string displayText(std::string_view line);

// Makes the first (or, with last, the last) selectable entry of the list that has window's
// keys current, as a move of the current entry does (one selchanged); false when there is no
// such list or it is there already.
bool moveToEnd(eWidget& window, bool last);

}  // namespace toolkit
