// The scene: what compose makes of the widget tree (rows in view, line ends, captions, focus,
// the keys the top window answers to), its JSON, and every screen of the plug-in as text at
// the terminal's scale, in-process where the screen reads no fixed path and from the device
// sandbox where it does.
#include "scene.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "extramenu.h"
#include "testsupport.h"
#include "toolkit.h"
#if EXTRAMENU_SCENETEXT
#include "scenetext.h"
#include "testwindows.h"
#endif

namespace toolkit {
// Rectangles in failure messages.
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
}  // namespace toolkit

namespace {

using testsupport::TempDir;
using toolkit::ColourKey;
using toolkit::Scene;
using toolkit::Style;
using toolkit::Widget;

using testsupport::place;
using testsupport::TestWindow;

using TextList = eListBox<eListBoxEntryText>;

// The entries attach themselves to the list through their first argument, and the list to its
// parent, so the raw pointers are never collected here. Rows are numbered from zero: the text "row
// 8" is the entry at index 8, which lets a test read the scroll position straight from the texts.
// A count of 0 gives an empty list to fill by hand.
TextList* listOf(eWidget* parent, int count, const std::string& suffix = "") {
  auto* list = new TextList(parent, nullptr, 1, eListBoxEntryText::getEntryHeight());
  for (int i = 0; i < count; ++i) new eListBoxEntryText(list, "row " + std::to_string(i) + suffix);
  return list;
}

// The skin's line height for the length of a scope.
struct SkinLineHeight {
  // The value goes into the active skin, which every window in the process shares, so the object
  // has to exist before the window under test is built and composed.
  explicit SkinLineHeight(int units) {
    eSkin::getActive()->setValue("fontsize", std::to_string(units));
  }
  // Puts back a fixed 20 rather than the value it found. The other tests write their row heights
  // and coordinates for 20 units a line, so a different height left behind would move their rows.
  ~SkinLineHeight() { eSkin::getActive()->setValue("fontsize", "20"); }
};

// Searches the windows in scene order, bottom window first, and counts matches across all of them.
// The result points into the scene, so the scene must outlive it; null means there were not enough
// widgets of that kind.
const Widget* widgetOfKind(const Scene& scene, Widget::Kind kind, std::size_t nth = 0) {
  for (const auto& window : scene.windows)
    for (const auto& widget : window.widgets)
      if (widget.kind == kind && nth-- == 0) return &widget;
  return nullptr;
}

// Returns copies, so the result stays usable after the scene is gone. Only rows that compose put
// in the scene appear, not the whole content of the widget.
std::vector<std::string> texts(const Widget& widget) {
  std::vector<std::string> out;
  for (const auto& row : widget.rows) out.push_back(row.text);
  return out;
}

// ---- composing

TEST(SceneCompose, OnlyTheListsRowsInViewWithTheCurrentEntryKeptInView) {
  // The list is 100 units tall and a row is 20, so five rows fit. Moving to entry 12 scrolls just
  // far enough to make it the last row in view: 12 - 4 = 8 is the top. In the same way the last of
  // a million gives 999999 - 4 = 999995, and the scene still holds five rows rather than a
  // million.
  const struct {
    const char* name;
    int count;
    int current;  // -1: left as the list has it
    int wantTop;
    std::vector<std::string> want;
  } cases[] = {
      {"a short list", 3, -1, 0, {"row 0", "row 1", "row 2"}},
      {"scrolled to the twelfth", 30, 12, 8, {"row 8", "row 9", "row 10", "row 11", "row 12"}},
      {"the last of a million",
       1000000,
       999999,
       999995,
       {"row 999995", "row 999996", "row 999997", "row 999998", "row 999999"}},
      {"an empty list", 0, -1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window("List", 60, 60, 600, 200);
    TextList* list = place(listOf(&window, c.count), 10, 10, 580, 100);
    // The entry is made current before the window is shown and composed, so the scene already has
    // the scrolled position. A case with -1 skips this and checks what the list does by itself.
    if (c.current >= 0) list->setCurrentEntry(list->entryAt(c.current));
    window.show();
    const Scene scene = toolkit::compose(window);
    const Widget* shown = widgetOfKind(scene, Widget::Kind::list);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(texts(*shown), c.want);
    EXPECT_EQ(shown->count, c.count);
    EXPECT_EQ(shown->top, c.wantTop);
    // A list nobody moved in has its first entry current, hence -1 becomes 0; an empty list has no
    // current entry and reports -1.
    EXPECT_EQ(shown->current, c.count ? std::max(c.current, 0) : -1);
    // Each row in its place, the current one highlighted on the focused list.
    for (std::size_t i = 0; i < shown->rows.size(); ++i) {
      const auto& row = shown->rows[i];
      // Boxes are in screen coordinates: window origin 60 plus list offset 10 gives 70 for both x
      // and y, and each further row lies 20 lower. The index is the place in view, not the entry's
      // number, so a scrolled list starts at y 70 too.
      EXPECT_EQ(row.box, (toolkit::Rect{70, 70 + static_cast<int>(i) * 20, 580, 20}));
      // The highlight is tied to the entry number, so the place in view is turned back into one.
      // In the scrolled case the place 4 gives 8 + 4 = 12, the current entry, and only that row
      // has the current style.
      EXPECT_EQ(row.style,
                c.wantTop + static_cast<int>(i) == shown->current ? Style::current : Style::plain);
    }
    // The text that marks more rows above is empty exactly when the list is at its top, as for the
    // short and the empty list.
    EXPECT_EQ(shown->moreAbove.empty(), c.wantTop == 0);
    // Five rows are in view, so something follows only while top + 5 is less than the count: 8 + 5
    // = 13 of 30 leaves rows below, while 999995 + 5 = 1000000 leaves none.
    EXPECT_EQ(shown->moreBelow.empty(), c.wantTop + 5 >= c.count);
    EXPECT_EQ(scene.status.listCount, c.count);
  }
}

TEST(SceneCompose, LineEndsAreLeftOutAndTextIsMadeShowable) {
  // A title has one line to be drawn on, so the scene keeps the text before the first line break
  // and drops the rest.
  TestWindow window("Title\nsecond line", 60, 60, 600, 300);
  auto* label = place(new eLabel(&window), 10, 10, 580, 100);
  // A label is split into rows at its line breaks, and a carriage return before a break goes with
  // it. The break at the very end does not add a fifth row.
  label->setText("first\r\nsecond\n\nfourth\n");
  // Sixty units hold three rows of 20, so of the four entries the last, with its unprintable
  // bytes, stays out of view until it is made current further down.
  TextList* list = place(new TextList(&window, nullptr, 1, 20), 10, 120, 580, 60);
  for (const char* text : {"dos\r\n", "unix\n", "two\nlines", "bad \xff byte\ttab \x1b[1m"})
    new eListBoxEntryText(list, text);
  window.show();
  const Scene scene = toolkit::compose(window);
  ASSERT_EQ(scene.windows.size(), 1u);
  EXPECT_EQ(scene.windows[0].title, "Title");
  const Widget* lines = widgetOfKind(scene, Widget::Kind::label);
  ASSERT_NE(lines, nullptr);
  // The empty third line takes its row but has nothing to show.
  EXPECT_EQ(texts(*lines), (std::vector<std::string>{"first", "second", "fourth"}));
  // The text that shows as the third row still sits on the fourth line: 60 + 10 + 3 * 20 = 130.
  // Rows must therefore be placed by their own box and not by their index in the vector.
  EXPECT_EQ(lines->rows[2].box.y, 60 + 10 + 3 * 20);
  const Widget* rows = widgetOfKind(scene, Widget::Kind::list);
  ASSERT_NE(rows, nullptr);
  // A list entry has a single row, so it is cut at its first line break instead of being split as
  // a label is: "two\nlines" gives "two".
  EXPECT_EQ(texts(*rows), (std::vector<std::string>{"dos", "unix", "two"}));
  list->setCurrentEntry(list->entryAt(3));
  // Making entry 3 current scrolls the list by one, which brings it in as the last row. The
  // composed scene is a temporary, but it lives until the whole expression has been evaluated, and
  // texts copies out of it before that.
  EXPECT_EQ(texts(*widgetOfKind(toolkit::compose(window), Widget::Kind::list)).back(),
            "bad \xEF\xBF\xBD byte tab ?[1m");
}

TEST(SceneCompose, TextIsValidUtf8WithoutControlsOrInvisibleCharacters) {
  // Two kinds of bad input are told apart. Bytes that are not valid UTF-8 become U+FFFD, once for
  // a whole overlong or surrogate sequence, while valid characters that must not reach the screen
  // become '?'. A byte that merely follows a broken lead, like the '(' after 0xC3, is kept. Some
  // literals are split in two because a hex escape takes in every hex digit after it: "\x8Bb"
  // would be read as one escape.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab here"},
      {"esc \x1b[31m red", "esc ?[31m red"},
      {"c1 \xc2\x9b", "c1 ?"},
      {"lead \xc3( end", "lead \xEF\xBF\xBD( end"},
      {"overlong \xc0\xaf", "overlong \xEF\xBF\xBD"},
      {"surrogate \xed\xa0\x80", "surrogate \xEF\xBF\xBD"},
      // Combining marks and wide characters stay; joiners and zero-width spaces go; the
      // characters that reorder the line show as '?'.
      {"e\xCC\x81 \xE6\xBC\xA2", "e\xCC\x81 \xE6\xBC\xA2"},
      {"a\xE2\x80\x8B"
       "b\xE2\x80\x8D"
       "c\xEF\xBB\xBF",
       "abc"},
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC \xE2\x81\xA6x\xE2\x81\xA9",
       "?evil? ?x?"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit::displayText(c.in), c.want) << c.in;
}

// The screen's button is made before the label that overlaps it, so plain creation order would put
// the label on top. The message box is then shown over the screen, which gives a scene of two
// windows to compare: one underneath, one waiting.
TEST(SceneCompose, TitleFallsBackToTheCaptionAndButtonsComeLast) {
  TestWindow screen("Screen", 60, 60, 600, 300);
  auto* button = place(new eButton(&screen), 10, 250, 160, 40);
  button->setText("delete log");
  button->setShortcut("red");
  place(new eLabel(&screen), 10, 240, 580, 60)->setText("a label over the button");
  screen.show();
  // The last argument selects the button that starts with the focus, here No, so the check below
  // can tell a real default from simply focusing the first button.
  eMessageBox box("Really?", "Question", eMessageBox::btYes | eMessageBox::btNo, eMessageBox::btNo);
  box.show();
  // Only the box is handed to compose, yet the window under it appears in the scene as well.
  // Windows come in drawing order, so the waiting one is last.
  const Scene scene = toolkit::compose(box);
  ASSERT_EQ(scene.windows.size(), 2u);
  const auto& under = scene.windows[0];
  EXPECT_FALSE(under.active);
  ASSERT_EQ(under.widgets.size(), 2u);
  EXPECT_EQ(under.widgets[0].kind, Widget::Kind::label);
  EXPECT_EQ(under.widgets[1].kind, Widget::Kind::button) << "a button is drawn after the label";
  EXPECT_EQ(under.widgets[1].key, ColourKey::red);
  EXPECT_FALSE(under.widgets[1].focused) << "only the waiting window has a focus";
  const auto& top = scene.windows[1];
  EXPECT_TRUE(top.active);
  EXPECT_TRUE(top.messageBox);
  EXPECT_EQ(top.title, "Question");
  // The title bar ends exactly where the client area begins, so the two neither overlap nor leave
  // a gap.
  EXPECT_EQ(top.titleBar.bottom(), top.client.y);
  std::vector<std::pair<std::string, bool>> buttons;
  // A button's caption is its first row. The at() call throws if a button came without rows, so
  // the test fails there instead of reading past the end.
  for (const auto& w : top.widgets)
    if (w.kind == Widget::Kind::button) buttons.emplace_back(w.rows.at(0).text, w.focused);
  EXPECT_EQ(buttons, (std::vector<std::pair<std::string, bool>>{{"Yes", false}, {"No", true}}));
}

TEST(SceneCompose, TheLineHeightComesFromTheSkin) {
  for (const int line : {20, 30}) {
    SCOPED_TRACE(line);
    // Declared before the window so that it is destroyed after it: the height is in force for as
    // long as the window and its scene exist in this round of the loop.
    const SkinLineHeight skin(line);
    TestWindow window("Lines", 100, 100, 400, 300);
    place(new eLabel(&window), 10, 20, 300, 300)->setText("a\nb\nc");
    window.show();
    const Scene scene = toolkit::compose(window);
    EXPECT_EQ(scene.lineHeight, line);
    EXPECT_EQ(scene.width, 720);
    EXPECT_EQ(scene.height, 576);
    const Widget* label = widgetOfKind(scene, Widget::Kind::label);
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->rows.size(), 3u);
    // The label starts at 100 + 10 and 100 + 20 on the screen. At a line height of 30 its rows lie
    // at y 120, 150 and 180, each 30 tall, so the height of a row and the step between rows both
    // follow the skin.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(label->rows[i].box, (toolkit::Rect{110, 120 + i * line, 300, line}));
  }
}

TEST(SceneCompose, WidgetsFarOffTheScreenAreLeftOutAndEdgesStayInRange) {
  TestWindow window("Far", 200, 200, 200, 100);
  // Both positions fit an int, also with the window's 200 and the label's 1000 added (2000001200
  // is below 2147483647), so what is tested is the choice of widgets and not an overflow in the
  // input.
  for (const int far : {-2000000000, 2000000000})
    place(new eLabel(&window), far, far, 1000, 1000)->setText("far away");
  // The button starts far to the left and ends far to the right: -2000000000 + 200 + 2100000000 =
  // 100000200, so it spans the whole screen although neither edge is on it.
  auto* wide = place(new eButton(&window), -2000000000, 140, 2100000000, 20);
  wide->setText("wide");
  window.show();
  const Scene scene = toolkit::compose(window);
  ASSERT_EQ(scene.windows.size(), 1u);
  // The screen decides, not the window. The button begins at y 200 + 140 = 340, below the window's
  // client area, which ends at 300, and is kept all the same; cutting to the client area is left
  // to whoever draws the scene.
  ASSERT_EQ(scene.windows[0].widgets.size(), 1u) << "only the button reaches the screen";
  const auto& box = scene.windows[0].widgets[0].box;
  // Only the side each edge falls on is checked, because the exact numbers may be pulled in to
  // keep sums such as right() within range.
  EXPECT_LT(box.x, 0);
  EXPECT_GT(box.right(), 720);
  EXPECT_EQ(box.y, 340);
}

// What the waiting window answers to, for the status row.
std::vector<std::pair<std::string, std::string>> hints(const Scene& scene) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& hint : scene.status.keys) {
    std::string keys;
    // The comma goes in front of every name but the first, which is told by the string still being
    // empty.
    for (const int key : hint.keys)
      keys += (keys.empty() ? "" : ",") + std::string(toolkit::keyName(key));
    out.emplace_back(keys, hint.action);
  }
  return out;
}

TEST(SceneStatus, TheKeysOfTheWindowOnTop) {
  using Hints = std::vector<std::pair<std::string, std::string>>;
  {
    SCOPED_TRACE("the menu");
    eExtraMenu menu;
    menu.show();
    EXPECT_EQ(
        hints(toolkit::compose(menu)),
        (Hints{{"up,down,pageup,pagedown", "move"}, {"ok,1,2,3,4", "open"}, {"exit", "quit"}}));
  }
  {
    SCOPED_TRACE("a list nobody chooses from, and a red button");
    TestWindow window("List", 60, 60, 600, 300);
    place(listOf(&window, 3), 10, 10, 580, 100);
    auto* button = place(new eButton(&window), 10, 250, 160, 40);
    // Only the first line of a button's text serves as the name of its action, so the status row
    // stays one row.
    button->setText("delete log\nsecond line");
    button->setShortcut("red");
    window.show();
    const Scene scene = toolkit::compose(window);
    // The list has the focus and no one acts on a chosen entry, so there is no hint for Ok. The
    // button is reached by its colour alone, which is why its hint is "red" and not "ok,red".
    EXPECT_EQ(
        hints(scene),
        (Hints{{"up,down,pageup,pagedown", "move"}, {"red", "delete log"}, {"exit", "quit"}}));
    // The current entry is counted from zero here; the text of the status row counts from one.
    EXPECT_EQ(scene.status.listCurrent, 0);
    EXPECT_EQ(scene.status.listCount, 3);
  }
  {
    SCOPED_TRACE("a focused green button, in a loop nested in another");
    TestWindow outer("Outer", 60, 60, 100, 100);
    TestWindow window("OK", 60, 60, 600, 300);
    auto* button = place(new eButton(&window), 10, 250, 160, 40);
    button->setText("OK");
    button->setShortcut("green");
    // Declared before the driver whose callback writes to it by reference, so it outlives the
    // callback.
    Hints seen;
    toolkit::Driver d;
    // The callback runs at each wait with the window that waits and the depth of its loop. At
    // depth 1, the outer window's wait, it starts a second loop; the wait of that one comes in at
    // depth 2 and takes the hints. Without the test on depth each wait would open yet another
    // loop.
    d.onWait = [&](eWidget& w, int depth) {
      if (depth == 1) {
        window.show();
        window.exec();
      } else {
        seen = hints(toolkit::compose(w));
      }
    };
    outer.show();
    outer.exec();
    // The focused button answers to Ok and to its colour, and both keys share one hint. Exit reads
    // "back" rather than "quit" because leaving this window returns to the loop around it.
    EXPECT_EQ(seen, (Hints{{"ok,green", "OK"}, {"exit", "back"}}));
  }
  {
    SCOPED_TRACE("a question");
    eMessageBox box("Really?", "Question", eMessageBox::btYes | eMessageBox::btNo,
                    eMessageBox::btYes);
    box.show();
    // Ok is named after the button that has the focus, so the hint says what pressing it now would
    // answer. Left and right are offered because there are two buttons to move between.
    EXPECT_EQ(hints(toolkit::compose(box)),
              (Hints{{"left,right", "choose"}, {"ok", "Yes"}, {"exit", "cancel"}}));
  }
}

// ---- Home and End: the first and last entry as a move of the current entry makes them

struct Changes : SigC::Object {
  std::vector<std::string> seen;
  // An absent entry is recorded as a word of its own instead of being skipped, so a signal sent
  // without an entry shows up as an extra element in the comparison.
  void changed(eListBoxEntryText* entry) {
    seen.push_back(entry ? std::string(entry->getText()) : std::string("null"));
  }
};

// The list ends up with twelve entries: unselectable ones at index 0 and 11, and "row 1" to "row
// 10" between them at the index of the same number. The ends to reach are therefore 10 and 1, not
// 11 and 0.
TEST(SceneMoveToEnd, FirstAndLastSelectableEntryWithOneSelchangedEach) {
  TestWindow window("List", 60, 60, 600, 300);
  TextList* list = place(listOf(&window, 0), 10, 10, 580, 100);
  new eListBoxEntry(list, "", 0);  // a row the current entry skips
  for (int i = 1; i <= 10; ++i) new eListBoxEntryText(list, "row " + std::to_string(i));
  new eListBoxEntry(list, "", 0);
  window.show();
  Changes changes;
  // Connected after the rows are in and the window is shown, so that whatever the list announces
  // while being set up is not counted.
  list->selchanged.connect(SigC::slot(changes, &Changes::changed));
  EXPECT_TRUE(toolkit::moveToEnd(window, true));
  EXPECT_EQ(list->getCurrentIndex(), 10);
  // Five rows fit, so with entry 10 as the last row in view the top is 10 - 4 = 6.
  EXPECT_EQ(list->getTop(), 6) << "the new current entry is in view";
  // The return value says whether the current entry moved. A second call has nothing to do,
  // returns false and sends no signal; the two elements of seen further down prove the latter.
  EXPECT_FALSE(toolkit::moveToEnd(window, true)) << "there already";
  EXPECT_TRUE(toolkit::moveToEnd(window, false));
  EXPECT_EQ(list->getCurrentIndex(), 1);
  EXPECT_EQ(changes.seen, (std::vector<std::string>{"row 10", "row 1"}));
  // Without a focused list nothing moves.
  TestWindow bare("Bare", 0, 0, 10, 10);
  EXPECT_FALSE(toolkit::moveToEnd(bare, true));
}

// ---- JSON

TEST(SceneJson, OneLineThatReadsBackAsTheSameScene) {
  // The two windows are filled so that many kinds of field carry a value on the way through JSON:
  // a scrolled list with rows above and below, a label of two rows with a colour swatch, a button
  // with a colour key, a message box, and texts beyond ASCII.
  TestWindow window("Tïtle", 60, 60, 600, 300);
  TextList* list = place(listOf(&window, 30, " \xE6\xBC\xA2"), 10, 10, 580, 100);
  list->setCurrentEntry(list->entryAt(12));
  auto* label = place(new eLabel(&window), 10, 120, 580, 60);
  label->setText("swatch\nsecond");
  label->setShortcutPixmap("blue");
  auto* button = place(new eButton(&window), 10, 250, 160, 40);
  // The stray byte would not be valid in a JSON string. Compose has already replaced it with
  // U+FFFD, so the scene that is written and the one read back hold the same text.
  button->setText("delete \xff log");
  button->setShortcut("red");
  window.show();
  eMessageBox box("Really?", "", eMessageBox::btYes | eMessageBox::btNo, eMessageBox::btNo);
  box.show();
  const Scene scene = toolkit::compose(box);
  const std::string line = toolkit::toJsonLine(scene);
  // Readers take one scene per line of output, so a line break inside the JSON would split a scene
  // in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Compared inside EXPECT_TRUE so that a failure prints the JSON line instead of the raw bytes of
  // two scenes.
  EXPECT_TRUE(toolkit::sceneFromJsonLine(line) == scene) << line;
}

TEST(SceneJson, WhatIsNotASceneIsRefused) {
  TestWindow window("T", 60, 60, 600, 300);
  // This one button is what the pointers below lean on: it is widget 0 of window 0, has a colour
  // key to spoil and puts at least one hint in the status.
  place(new eButton(&window), 10, 250, 160, 40)->setShortcut("red");
  window.show();
  const nlohmann::json good = toolkit::toJson(toolkit::compose(window));
  // The unspoiled scene has to load first. If it did not, every case below would throw for that
  // reason and prove nothing.
  ASSERT_NO_THROW(toolkit::sceneFromJson(good));
  // Each case spoils one value of a good scene. Rectangles are written as x, y, width, height, so
  // index 2 is a width: the button's box starts at 60 + 10 = 70, and 70 + 2147483647 no longer
  // fits an int.
  const struct {
    const char* name;
    const char* pointer;
    nlohmann::json value;
  } cases[] = {
      {"a missing field", "/lineHeight", nullptr},
      {"a rectangle of three", "/windows/0/client", nlohmann::json::array({1, 2, 3})},
      {"a text that is a number", "/windows/0/title", 7},
      {"an unknown colour key", "/windows/0/widgets/0/key", "purple"},
      {"an unknown widget kind", "/windows/0/widgets/0/kind", "slider"},
      {"an unknown key", "/status/keys/0/keys/0", "space"},
      {"a screen too large to lay out", "/width", 1 << 30},
      {"no line height", "/lineHeight", 0},
      {"an edge that would overflow", "/windows/0/widgets/0/box/2", 2147483647},
      {"a negative width", "/windows/0/client/2", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json bad = good;
    if (c.value.is_null()) {
      // A null value means the field is taken out rather than set. Erasing goes by key, so the
      // leading slash is skipped and the pointer must name a top-level field: "/lineHeight"
      // becomes "lineHeight". A deeper path would match no key, and the scene would stay good.
      bad.erase(c.pointer + 1);
    } else {
      bad[nlohmann::json::json_pointer(c.pointer)] = c.value;
    }
    EXPECT_ANY_THROW(toolkit::sceneFromJson(bad));
  }
  // Text that breaks off in the middle of the object fails in the parser, before any field is
  // looked at.
  EXPECT_ANY_THROW(toolkit::sceneFromJsonLine("{\"width\": 720"));
  // Texts come back showable whatever was written.
  nlohmann::json odd = good;
  // Reading applies the same replacement as composing does: the bell and the character that
  // reverses the line each turn into '?'. The scene is accepted, since odd text is mended and not
  // refused.
  odd["windows"][0]["title"] = "bell\a and \xE2\x80\xAE";
  EXPECT_EQ(toolkit::sceneFromJson(odd).windows.at(0).title, "bell? and ?");
}

TEST(SceneFitText, WholeOrCutWithAMark) {
  // One unit per byte.
  const auto bytes = [](std::string_view t) { return static_cast<double>(t.size()); };
  // The mark counts towards the room. With 9 units "delete log" needs 10, so 9 - 3 = 6 are left
  // for "delete"; with 3 only the mark fits, and with 2 not even that, so the result is empty. In
  // "löschen" a room of 5 leaves 2 units after the mark: the l takes one, the two-byte ö does not
  // fit, and the cut falls before it.
  const struct {
    const char* text;
    double room;
    const char* want;
  } cases[] = {
      {"delete log", 10, "delete log"},
      {"delete log", 9, "delete…"},  // "…" is three bytes
      {"delete log", 3, "…"},
      {"delete log", 2, ""},
      {"", 0, ""},
      {"l\xC3\xB6schen", 6, "l\xC3\xB6…"},
      {"l\xC3\xB6schen", 5, "l…"},  // never inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit::fitText(c.text, c.room, bytes), c.want) << c.text;
}

}  // namespace

// ---- every screen of the plug-in as text at the terminal's scale

#if EXTRAMENU_SCENETEXT

// The snapshots measure text as a UTF-8 terminal does.
class SceneSnapshot : public ::testing::Test {
 protected:
  // The character type locale holds for the whole process and decides how many columns a character
  // takes. If it cannot be set, the fatal assertion keeps the test body from running, so no
  // snapshot is compared under wrong widths.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
  // Goes back to "C", the locale a program starts in, so the tests outside this fixture do not
  // depend on whether a snapshot ran before them.
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// A copy of a sample device image whose ps and df print fixed listings (BusyBox's would show
// this run's process ids and this machine's mounts).
struct SnapshotImage {
  // Must stay ahead of dir: members are initialised in the order they are declared, and dir is
  // built from this one.
  TempDir tmp;
  std::string dir;
  explicit SnapshotImage(const std::string& name) : dir(tmp / name) {
    // An ASSERT macro returns from the function and cannot be used in a constructor, so the
    // failure is only recorded and construction goes on.
    if (!testsupport::copyDeviceImage(name, dir)) ADD_FAILURE() << "cannot copy " << name;
    // Removed before being written, because if the entry is a link, writing to it would change the
    // file it leads to. The result is ignored: when there is nothing to remove, the write simply
    // makes the file.
    std::remove((dir + "/bin/ps").c_str());
    std::remove((dir + "/bin/df").c_str());
    // Paths given to write are relative to the temporary directory, so the image name in front
    // puts the script inside the copy. The quoted 'EOF' makes the shell print the lines as they
    // stand, and the mode 0755 lets it be run as a command. The snapshots below count on these
    // three processes, 86 being the one asked about.
    tmp.write(name + "/bin/ps",
              "#!/bin/sh\n"
              "cat <<'EOF'\n"
              "  PID USER       VSZ STAT COMMAND\n"
              "    1 root      1816 S    init\n"
              "   86 root      1220 S    scand 86400\n"
              "  120 root     10240 S    extramenu-host\n"
              "EOF\n",
              0755);
    // The three file systems reappear in the system info snapshot, laid out in other columns than
    // here, so a change to this listing also changes that snapshot.
    tmp.write(name + "/bin/df",
              "#!/bin/sh\n"
              "cat <<'EOF'\n"
              "Filesystem                Size      Used Available Use% Mounted on\n"
              "/dev/root                30.0M     26.4M      3.6M  88% /\n"
              "tmpfs                    62.0M    116.0K     61.9M   0% /var/volatile\n"
              "/dev/mtdblock4            8.0M      1.3M      6.7M  16% /var\n"
              "EOF\n",
              0755);
  }
};

// The scene of each wait of a run of the host program in the device sandbox, with the type
// of the window that waited.
std::vector<std::pair<std::string, Scene>> deviceScenes(
    const SnapshotImage& image, const std::string& keys,
    const std::map<std::string, std::string>& env = {}) {
  // The host plays the comma-separated keys against the image and prints one scene as a JSON line
  // for each wait. The run keeps its own record of the waits, in the same order, and the two are
  // matched up by position.
  const testsupport::HostRun run =
      testsupport::runHost({"--device", image.dir, "--keys", keys, "--scenes"}, env);
  // Not an ASSERT, since those cannot be used in a function that returns a value. What was printed
  // before a failure is still read, so the caller's comparison adds to the message.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::pair<std::string, Scene>> scenes;
  const auto waits = run.waits();
  std::istringstream lines(run.out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    // If there are more lines than recorded waits, the surplus gets an empty type. No lookup by
    // type finds it, and the comparison of sizes after the loop reports the mismatch.
    const std::string type = i < waits.size() ? waits[i]["window"].value("type", "") : "";
    // A line that is not a valid scene throws here, which gtest reports as a failure of the test
    // that called.
    scenes.emplace_back(type, toolkit::sceneFromJsonLine(line));
  }
  EXPECT_EQ(scenes.size(), waits.size());
  return scenes;
}

// The first scene that a window of this type waited in.
std::string firstOf(const std::vector<std::pair<std::string, Scene>>& scenes,
                    const std::string& type, int nth = 0) {
  // Waits of other types leave nth alone, because the type is tested first. An nth of 2 therefore
  // means the third wait of that type in the whole run, even when the waits belong to different
  // windows.
  for (const auto& [t, scene] : scenes)
    if (t == type && nth-- == 0) return host::sceneText(scene);
  // The failure names the type that was looked for, and the empty string returned then makes the
  // caller's comparison fail as well.
  ADD_FAILURE() << "no " << type << " waited";
  return {};
}

// A snapshot written as a raw string that starts on the line after its quote.
std::string block(const char* text) { return std::string(text).substr(1); }

// ---- the terminal's cells

// The column of the last frame line of each row of text, counting display columns.
std::vector<int> rightFrameColumns(const std::string& text) {
  std::vector<int> columns;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The frame sign takes several bytes, so its position is a byte offset and says nothing about
    // the column. The text before it is measured in display columns instead. Rows without the
    // sign, such as the top and bottom edges, add nothing to the result.
    const std::size_t at = line.rfind("│");
    if (at != std::string::npos) columns.push_back(host::textColumns(line.substr(0, at)));
  }
  return columns;
}

TEST_F(SceneSnapshot, CharactersOfAnyWidthDoNotShiftTheFrame) {
  TestWindow window("Processes", 60, 60, 400, 200);
  // The list has room for 140 / 20 = 7 rows and gets six entries, so every one of them is in view
  // without scrolling.
  TextList* list = place(new TextList(&window, nullptr, 1, 20), 10, 10, 380, 140);
  for (const char* text : {
           "plain ascii",
           "e\xCC\x81t\xCC\x81\xC3\xA9 combining",  // marks that take no column
           "\xE6\xBC\xA2\xE5\xAD\x97 wide",         // two columns each
           "a\xE2\x80\x8D"
           "b\xE2\x80\x8B"
           "c joiners",  // invisible
           "\xE2\x80\xAE"
           "evil\xE2\x80\xAC reordering",  // would reverse the line
           "\xF0\x9F\x98\x80 emoji",
       })
    new eListBoxEntryText(list, text);
  window.show();
  const std::string text = host::sceneText(toolkit::compose(window));
  const std::vector<int> columns = rightFrameColumns(text);
  // Guards the loop that follows: with no frame rows found it would compare nothing and the test
  // would pass on an empty picture.
  ASSERT_GE(columns.size(), 8u) << text;
  // A character counted one column too wide or too narrow would push the frame of its own row
  // aside, so each row is held against the first.
  for (const int column : columns) EXPECT_EQ(column, columns.front()) << text;
  for (const char* shown : {"e\xCC\x81t\xCC\x81\xC3\xA9 combining", "\xE6\xBC\xA2\xE5\xAD\x97 wide",
                            "abc joiners", "?evil? reordering"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
}

TEST_F(SceneSnapshot, TextPastTheClientAreaIsCutAtTheFrame) {
  // The mount table's second column as the system info screen places it: 500 wide from 280 in
  // a client area of 600, so that a long mount point runs past the window's right edge.
  TestWindow window("Info", 60, 70, 600, 200);
  // At 8 units a column, the scale at which 600 units fill 75 columns, the label starts at column
  // 35 and has 40 columns up to the edge. The fields before the mount point take 29 of them, which
  // leaves 11: "/var/volatile" ends as "/var/volati".
  place(new eLabel(&window), 280, 5, 500, 100)
      ->setText(
          "Size    Used    Avail.  Use% Mounted\n"
          "62.0M   116.0K  61.9M   0%   /var/volatile\n"
          "0       0       0       0%   /sys/fs/cgroup/unified/system.slice\n");
  // A list and a button that reach past it too, and a label wholly outside it.
  auto* list = place(new TextList(&window, nullptr, 1, 20), 300, 80, 400, 60);
  new eListBoxEntryText(list, "/media/usb-stick-with-a-rather-long-label");
  list->setCurrentEntry(list->entryAt(0));
  // Starts 40 units before the edge, which is five columns, so "[Unmo" is all that shows and the
  // closing bracket is lost.
  place(new eButton(&window), 560, 160, 160, 40)->setText("Unmount everything");
  // Begins at 620, past the client width of 600, so not a single column of it may appear.
  place(new eLabel(&window), 620, 5, 100, 20)->setText("outside");
  // The focus is given outright so that the picture does not depend on which of the two widgets
  // would take it by itself.
  window.setFocus(list);
  window.show();
  const std::string text = host::sceneText(toolkit::compose(window));
  const std::vector<int> columns = rightFrameColumns(text);
  // One row for the title and 200 / 20 = 10 for the client area. The count also shows that no cut
  // text wrapped onto a row of its own.
  ASSERT_EQ(columns.size(), 11u) << text;
  for (const int column : columns) EXPECT_EQ(column, columns.front()) << text;
  // Each text runs up to the frame and stops there, mid-word.
  for (const char* cut :
       {"/var/volati│", "/sys/fs/cgr│", "/media/usb-stick-with-a-rather-long-l│", "[Unmo│"})
    EXPECT_NE(text.find(cut), std::string::npos) << cut << "\n" << text;
  EXPECT_EQ(text.find("outside"), std::string::npos) << text;
}

TEST_F(SceneSnapshot, AWideCharacterHalfCoveredLeavesABlank) {
  // One row of six columns. A character of two columns fills two cells, and overwriting one of
  // them must not leave half a character in the other.
  host::CellGrid grid(1, 6);
  const host::CellRect all{0, 0, 1, 6};
  // The result is the number of columns taken: 2 + 2 + 1 = 5.
  EXPECT_EQ(grid.put(0, 0, "\xE6\xBC\xA2\xE5\xAD\x97x", all, 0), 5);
  // The sixth column was never written, and its blank is left off the end of the line.
  EXPECT_EQ(grid.text(), "\xE6\xBC\xA2\xE5\xAD\x97x\n");
  // Over the right half of the first, and the left half of the second.
  grid.set(0, 1, "|", 0);
  // The first character lost its right half, so its left cell turns blank. Columns 2 and 3 are
  // untouched and keep the second one whole.
  EXPECT_EQ(grid.text(), " |\xE5\xAD\x97x\n");
  grid.put(0, 2, "y", all, 0);
  // This time the left half is covered, so the blank falls in column 3, between the y and the x.
  EXPECT_EQ(grid.text(), " |y x\n");
  // Cut by the room's edges: a blank for the half that shows.
  host::CellGrid cut(1, 6);
  // Starting at column -1, the first wide character has only its right half in the room, at column
  // 0, and the a and b follow in columns 1 and 2. The last character would take columns 3 and 4,
  // but the room ends before 4, so it too becomes a blank, which is dropped at the end of the
  // line.
  cut.put(0, -1,
          "\xE6\xBC\xA2"
          "ab\xE5\xAD\x97",
          host::CellRect{0, 0, 1, 4}, 0);
  EXPECT_EQ(cut.text(), " ab\n");
}

TEST(SceneKeyHelp, KeysAsTheTerminalNamesThem) {
  const auto help = [](std::vector<toolkit::KeyHint> hints, bool unicode) {
    toolkit::Status status;
    status.keys = std::move(hints);
    return host::keyHelp(status, unicode);
  };
  const std::vector<toolkit::KeyHint> menu = {
      {{rcUp, rcDown, rcPageUp, rcPageDown}, "move"},
      {{rcOk, rc1, rc2, rc3, rc4}, "open"},
      {{rcRed}, "delete log"},
      {{rcExit}, "quit"},
  };
  // Neighbouring arrows are joined without a space, and the run of digits from 1 to 4 is shortened
  // to "1-4". Two digits in a row, as in the check further down, are too few for that and stay "1
  // 2".
  EXPECT_EQ(help(menu, true), "↑↓ PgUp PgDn: move  Enter 1-4: open  red: delete log  Esc: quit");
  // Without Unicode only the arrows change: they are spelt out, and as words they need a space
  // between them.
  EXPECT_EQ(help(menu, false),
            "Up Down PgUp PgDn: move  Enter 1-4: open  red: delete log  Esc: quit");
  EXPECT_EQ(help({{{rc1, rc2}, "open"}, {{rcLeft, rcRight}, "choose"}}, true),
            "1 2: open  ←→: choose");
  toolkit::Status list;
  // A status that no list has filled in gives no text at all. That differs from a list without
  // entries, count 0 and current -1, which says "no rows".
  EXPECT_EQ(host::listPosition(list), "");
  list.listCount = 1000000;
  list.listCurrent = 19;
  // The position is stored from zero and shown from one, so 19 reads as row 20.
  EXPECT_EQ(host::listPosition(list), "row 20 of 1000000");
  list.listCount = 0;
  list.listCurrent = -1;
  EXPECT_EQ(host::listPosition(list), "no rows");
}

TEST_F(SceneSnapshot, Menu) {
  // Composed without entering a loop, so no driver and no keys are needed. The text at the foot of
  // the window describes the current entry, which is the first one here.
  eExtraMenu menu;
  menu.show();
  EXPECT_EQ(host::sceneText(toolkit::compose(menu)), block(R"(





                    ┌──────────────────────────────────────────────────┐
                    │ Extra service menu                               │
                    │                                                  │
                    │ process info                                     │
                    │ memory info                                      │
                    │ scan log                                         │
                    │ system info                                      │
                    │                                                  │
                    │                                                  │
                    │                                                  │
                    │                                                  │
                    │                                                  │
                    │                                                  │
                    │ (1) show current processes in memory             │
                    └──────────────────────────────────────────────────┘









row 1 of 4
↑↓ PgUp PgDn: move  Enter 1-4: open  Esc: quit
)"));
}

TEST_F(SceneSnapshot, CreatorNotice) {
  toolkit::Driver d;
  std::string notice;
  // Only the first wait is kept; a later window waiting in the same run would otherwise overwrite
  // the notice. The driver is not passed to runExtraMenu, so it has to be alive before the call
  // and throughout it.
  d.onWait = [&](eWidget& w, int) {
    if (notice.empty()) notice = host::sceneText(toolkit::compose(w));
  };
  // The notice has a single button, so the status row offers nothing to choose between, and Esc
  // reads "close" instead of the "cancel" of a question with two.
  runExtraMenu("OtherVendorTeam");
  EXPECT_EQ(notice, block(R"(











                      ┌─────────────────────────────────────────────┐
                      │ ExtraMenuDev                                │
                      │                                             │
                      │ Creator this plugin [ExtraMenuDev]          │
                      │                    [OK]                     │
                      │                                             │
                      └─────────────────────────────────────────────┘












Enter: OK  Esc: close
)"));
}

class DeviceSnapshot : public SceneSnapshot {
 protected:
  void SetUp() override {
    // The base class sets the locale and has to be called by name, since this method replaces its
    // SetUp. TearDown is inherited, so the locale is put back even when the test is skipped.
    SceneSnapshot::SetUp();
    // Skipping in SetUp keeps the test body from running, so a machine without the sandbox reports
    // these tests as skipped and not as failed.
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  }
};

TEST_F(DeviceSnapshot, EveryScreenOfTheTypicalBox) {
  // The keys lead through the menu in order. 1 opens the process list, down and ok ask about the
  // second row, right and ok answer No, exit goes back. 2 shows the memory and 3 the scan log,
  // where red asks about deleting and is again answered No. 4 shows the system info, and the last
  // exit leaves the menu.
  const SnapshotImage image("typical");
  // Each screen in turn; the confirmations answered No.
  const auto scenes =
      deviceScenes(image, "1,down,ok,right,ok,exit,2,exit,3,red,right,ok,exit,4,exit,exit");
  // This is the wait before the down key is played, hence "row 1 of 3". The header of the ps
  // listing is not counted as a row.
  EXPECT_EQ(firstOf(scenes, "ePsDialog"), block(R"(

             ┌──────────────────────────────────────────────────────────────┐
             │ Info                                                         │
             │  PID USER       VSZ STAT COMMAND                             │
             │                                                              │
             │     1 root      1816 S    init                               │
             │    86 root      1220 S    scand 86400                        │
             │   120 root     10240 S    extramenu-host                     │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             └──────────────────────────────────────────────────────────────┘


row 1 of 3
↑↓ PgUp PgDn: move  Enter: choose  Esc: back
)"));
  // The first message box of the run, before right moves the focus, so Enter still stands for Yes.
  // The 86 comes from the second row, which down had made current.
  EXPECT_EQ(firstOf(scenes, "eMessageBox"), block(R"(

             ┌──────────────────────────────────────────────────────────────┐
             │ Info                                                         │
             │  PID USER       VSZ STAT COMMAND                             │
             │                                                              │
             │     1 root      1816 S    init                               │
             │    86 root      1220 S    scand 86400                        │
             │   120 root     10240 S    extramenu-host                     │
             │                                                              │
             │                                                              │
             │                                                              │
             │                  ┌────────────────────────┐                  │
             │                  │ kill pid               │                  │
             │                  │                        │                  │
             │                  │ Kill 86 pid?           │                  │
             │                  │   [Yes]        [No]    │                  │
             │                  │                        │                  │
             │                  └────────────────────────┘                  │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             │                                                              │
             └──────────────────────────────────────────────────────────────┘



←→: choose  Enter: Yes  Esc: cancel
)"));
  EXPECT_EQ(firstOf(scenes, "eMemInfoDialog"), block(R"(




                           ┌──────────────────────────────────┐
                           │ Memory info                      │
                           │ MemTotal:          126976 KB     │
                           │ MemFree:           40232 KB      │
                           │ MemShared:         0 KB          │
                           │ Buffers:           2048 KB       │
                           │ Cached:            31544 KB      │
                           │ SwapCached:        0 KB          │
                           │ Active:            45012 KB      │
                           │ Inact_dirty:       14032 KB      │
                           │ Inact_clean:       6128 KB       │
                           │ Inact_target:      13032 KB      │
                           │ HighTotal:         0 KB          │
                           │ HighFree:          0 KB          │
                           │ LowTotal:          126976 KB     │
                           │ LowFree:           40232 KB      │
                           │ SwapTotal:         0 KB          │
                           │ SwapFree:          0 KB          │
                           │                                  │
                           └──────────────────────────────────┘






Esc: back
)"));
  EXPECT_EQ(firstOf(scenes, "eScanLogDialog"), block(R"(

       ┌───────────────────────────────────────────────────────────────────────────┐
       │ Info                                                                      │
       │ 0 [scan] service list loaded: 1342 services, 87 transponders              │
       │ 1 scan] transponder scan start at 2026-12-18 10:                          │
       │ 1 :00:01 on 19.2E, 12 transponders queued, mode                           │
       │ 2 [scan] 11778 V 27500 3/4: 18 services found                             │
       │ 3 [scan] 12187 H 27500 3/4: 9 services found                              │
       │ 4 [scan] 12603 H 22000 5/6: no lock                                       │
       │ 5 [scan] finished: 27 new services, 0 removed                             │
       │ 6 scan] cable scan start at 2026-12-18 11:30:12,                          │
       │ 6 , network id 61441                                                      │
       │ 7 [scan] nit: 114 MHz, 122 MHz, 130 MHz, 138 MHz, 146 MHz, 154 MHz, 162 M │
       │ 8 010 MHz, 1018 MHz, 1026 MHz, 1034 MHz, 1042 MHz, 1050 MHz, 1058 MHz, 10 │
       │ 9 [scan] finished: 3 new services, 1 removed                              │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │     [delete log]                                                          │
       │                      size of /var/scaning.log : 1734 bytes                │
       │                                                                           │
       └───────────────────────────────────────────────────────────────────────────┘

row 1 of 12
↑↓ PgUp PgDn: move  red: delete log  Esc: back
)"));
  // The question about the process waited twice, once with the focus on Yes and once on No after
  // the right key. The question about the log is therefore the third wait of this type, nth 2. It
  // covers the middle of the rows beneath it, and their text goes on at its right side.
  EXPECT_EQ(firstOf(scenes, "eMessageBox", 2), block(R"(

       ┌───────────────────────────────────────────────────────────────────────────┐
       │ Info                                                                      │
       │ 0 [scan] service list loaded: 1342 services, 87 transponders              │
       │ 1 scan] transponder scan start at 2026-12-18 10:                          │
       │ 1 :00:01 on 19.2E, 12 transponders queued, mode                           │
       │ 2 [scan] 11778 V 27500 3/4: 18 services found                             │
       │ 3 [scan] 12187 H 27500 3/4: 9 services found                              │
       │ 4 [scan] 12603 H 22000 5/6: no lock                                       │
       │ 5 [scan] finished: 27 new services, 0 removed                             │
       │ 6 scan] cable scan start at 2026-12-18 11:30:12,                          │
       │ 6 , network id 614┌──────────────────────────────────┐                    │
       │ 7 [scan] nit: 114 │ Warning                          │MHz, 154 MHz, 162 M │
       │ 8 010 MHz, 1018 MH│                                  │0 MHz, 1058 MHz, 10 │
       │ 9 [scan] finished:│ Delete /var/scaning.log ?        │                    │
       │                   │        [Yes]        [No]         │                    │
       │                   │                                  │                    │
       │                   └──────────────────────────────────┘                    │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │     [delete log]                                                          │
       │                      size of /var/scaning.log : 1734 bytes                │
       │                                                                           │
       └───────────────────────────────────────────────────────────────────────────┘


←→: choose  Enter: Yes  Esc: cancel
)"));
  EXPECT_EQ(firstOf(scenes, "eSysInfDialog"), block(R"(


       ┌───────────────────────────────────────────────────────────────────────────┐
       │ Info                                                                      │
       │MTD blocks:                                                                │
       │dev:    size           erasesize     name                                  │
       │mtd0:   00040000       00020000      "boot loader"                         │
       │mtd1:   00020000       00020000      "boot env"                            │
       │mtd2:   00400000       00020000      "kernel"                              │
       │mtd3:   01e00000       00020000      "root fs"                             │
       │mtd4:   00800000       00020000      "var data"                            │
       │mtd5:   00100000       00020000      "boot logo"                           │
       │mtd6:   00020000       00020000      "factory settings"                    │
       │mtd7:   1c000000       00020000      "user data"                           │
       │mtd8:   20000000       00020000      "complete flash"                      │
       │Mounts:                                                                    │
       │Filesystem                         Size    Used    Avail.  Use% Mounted    │
       │/dev/root                          30.0M   26.4M   3.6M    88%  /          │
       │tmpfs                              62.0M   116.0K  61.9M   0%   /var/volati│
       │/dev/mtdblock4                     8.0M    1.3M    6.7M    16%  /var       │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │         [OK]                                                              │
       │                                                                           │
       └───────────────────────────────────────────────────────────────────────────┘



Enter green: OK  Esc: back
)"));
}

TEST_F(DeviceSnapshot, TheScanLogInGermanShowsItsRedButtonWhole) {
  const SnapshotImage image("typical");
  // The keys end while the scan log is waiting, so its scene is the last of the run. The longer
  // German caption shows between both its brackets, and the status row takes its wording from the
  // same button text.
  const auto scenes = deviceScenes(image, "3", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}});
  EXPECT_EQ(firstOf(scenes, "eScanLogDialog"), block(R"(

       ┌───────────────────────────────────────────────────────────────────────────┐
       │ Info                                                                      │
       │ 0 [scan] service list loaded: 1342 services, 87 transponders              │
       │ 1 scan] transponder scan start at 2026-12-18 10:                          │
       │ 1 :00:01 on 19.2E, 12 transponders queued, mode                           │
       │ 2 [scan] 11778 V 27500 3/4: 18 services found                             │
       │ 3 [scan] 12187 H 27500 3/4: 9 services found                              │
       │ 4 [scan] 12603 H 22000 5/6: no lock                                       │
       │ 5 [scan] finished: 27 new services, 0 removed                             │
       │ 6 scan] cable scan start at 2026-12-18 11:30:12,                          │
       │ 6 , network id 61441                                                      │
       │ 7 [scan] nit: 114 MHz, 122 MHz, 130 MHz, 138 MHz, 146 MHz, 154 MHz, 162 M │
       │ 8 010 MHz, 1018 MHz, 1026 MHz, 1034 MHz, 1042 MHz, 1050 MHz, 1058 MHz, 10 │
       │ 9 [scan] finished: 3 new services, 1 removed                              │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │                                                                           │
       │ [Protokoll löschen]                                                       │
       │                      size of /var/scaning.log : 1734 bytes                │
       │                                                                           │
       └───────────────────────────────────────────────────────────────────────────┘

row 1 of 12
↑↓ PgUp PgDn: move  red: Protokoll löschen  Esc: back
)"));
}

#endif
