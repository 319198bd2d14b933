// Pictures of the screen: windows drawn in-process and read back from their PNGs, and the host
// program's --screenshot, headless and in the device sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>

#if EXTRAMENU_SCREENSHOT

#include <cairo.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "scene.h"
#include "scenetext.h"
#include "screenshot.h"
#include "testsupport.h"
#include "testwindows.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using host::Colour;
using testsupport::HostRun;
using testsupport::TempDir;
namespace palette = host::palette;

// ---- reading a picture back

// Width and height from a PNG's header (signature, then the IHDR chunk), or {-1, -1}.
std::pair<int, int> pngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return {-1, -1};
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(signature, signature + 8, head) || std::string(head + 12, head + 16) != "IHDR")
    return {-1, -1};
  auto be32 = [&](int at) {
    return static_cast<int>((std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
                            (std::uint32_t{head[at + 2]} << 8) | std::uint32_t{head[at + 3]});
  };
  return {be32(16), be32(20)};
}

// A PNG loaded with cairo.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : m_surface(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy) {}
  bool ok() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(m_surface.get()); }
  int height() const { return cairo_image_surface_get_height(m_surface.get()); }

  Colour at(int x, int y) const {
    cairo_surface_flush(m_surface.get());
    const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
    const int stride = cairo_image_surface_get_stride(m_surface.get());
    std::uint32_t p = 0;
    std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, sizeof p);
    return Colour{static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                  static_cast<unsigned char>(p)};
  }

  // True when some pixel of the rectangle differs clearly from base (text drawn on it).
  bool inkIn(int x, int y, int w, int h, const Colour& base) const {
    for (int j = std::max(0, y); j < std::min(height(), y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width(), x + w); ++i)
        if (distance(at(i, j), base) > 90) return true;
    return false;
  }

  static int distance(const Colour& a, const Colour& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> m_surface;
};

bool same(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::string show(const Colour& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#define EXPECT_COLOUR(picture, x, y, want)                                                \
  EXPECT_PRED2(same, (picture).at((x), (y)), (want))                                      \
      << "at (" << (x) << ", " << (y) << "): " << show((picture).at((x), (y))) << " not " \
      << show(want)

// Draws the screen while active waits and reads the picture back.
Picture draw(const eWidget& active) {
  static TempDir tmp;
  static int n = 0;
  const std::string path = tmp / ("shot" + std::to_string(++n) + ".png");
  std::string error;
  const host::ScreenPainter painter;
  EXPECT_TRUE(painter.writePng(toolkit::compose(active), AT_FDCWD, path, error)) << error;
  EXPECT_EQ(pngSize(path), (std::pair<int, int>{toolkit::screenWidth, toolkit::screenHeight}));
  Picture picture(path);
  EXPECT_TRUE(picture.ok());
  return picture;
}

using testsupport::place;
using testsupport::TestWindow;

// The skin's line height for the length of a scope.
struct SkinLineHeight {
  explicit SkinLineHeight(int units) {
    eSkin::getActive()->setValue("fontsize", std::to_string(units));
  }
  ~SkinLineHeight() { eSkin::getActive()->setValue("fontsize", "20"); }
};

// ---- windows, title bars and what lies outside them

TEST(ScreenshotDrawing, WindowsWithTitleBarsOverTheBackground) {
  TestWindow behind("Behind", 40, 60, 300, 200);
  TestWindow front("Front", 380, 300, 300, 200);
  behind.show();
  front.show();
  const Picture picture = draw(front);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture.width(), 720);
  EXPECT_EQ(picture.height(), 576);

  // The title bar takes the 40 units above the client area; the window waiting has its own
  // colour. The right end of each bar is clear of the title's text.
  EXPECT_COLOUR(picture, 680 - 5, 300 - 40 + 2, palette::titleBar);
  EXPECT_COLOUR(picture, 680 - 5, 300 - 1, palette::titleBar);
  EXPECT_COLOUR(picture, 340 - 5, 60 - 20, palette::titleBarInactive);
  EXPECT_TRUE(picture.inkIn(380, 260, 100, 40, palette::titleBar)) << "the title's text";
  EXPECT_COLOUR(picture, 400, 300, palette::client);
  EXPECT_COLOUR(picture, 679, 499, palette::client);
  // Outside every window: the background.
  for (const auto& [x, y] : {std::pair{5, 5}, {715, 570}, {360, 280}, {20, 400}, {377, 499}})
    EXPECT_COLOUR(picture, x, y, palette::background);

  // A hidden window is not drawn.
  front.hide();
  const Picture without = draw(behind);
  EXPECT_COLOUR(without, 400, 300, palette::background);
  EXPECT_COLOUR(without, 340 - 5, 60 - 20, palette::titleBar);
}

TEST(ScreenshotDrawing, LabelLinesAreOneSkinLineHeightApart) {
  for (const int line : {20, 30}) {
    SCOPED_TRACE("line height " + std::to_string(line));
    const SkinLineHeight skin(line);
    TestWindow window("Lines", 100, 100, 400, 300);
    // Three lines, the last ending in a line end; the label is taller than they are.
    auto* label = place(new eLabel(&window), 10, 20, 300, 6 * line);
    label->setText("MHMH\nMHMH\nMHMH\n");
    window.show();
    const Picture picture = draw(window);
    // Capitals without descenders: each line's ink lies in the middle of its row, and the
    // rows' edges stay clear.
    for (int i = 0; i < 3; ++i) {
      const int top = 120 + i * line;
      EXPECT_TRUE(picture.inkIn(110, top + line * 3 / 10, 200, line * 4 / 10, palette::client))
          << "line " << i;
      EXPECT_FALSE(picture.inkIn(110, top + line * 8 / 10, 300, line * 3 / 10, palette::client))
          << "below line " << i;
    }
    EXPECT_FALSE(picture.inkIn(110, 120 + 3 * line, 300, 3 * line, palette::client));
  }
}

TEST(ScreenshotDrawing, WhatReachesPastTheClientAreaIsCutAtTheFrame) {
  TestWindow window("Small", 200, 200, 200, 100);
  // A label taller and wider than the client area, and a button that starts inside it and
  // reaches past its right edge.
  auto* tall = place(new eLabel(&window), 10, 10, 400, 400);
  tall->setText("Mmmm MMMM MMMM MMMM MMMM\n1\n2\n3\n4\n5\n6\n7\n8\nMmmm");
  auto* past = place(new eButton(&window), 150, 60, 200, 30);
  past->setShortcut("red");
  // Far beyond the screen on every side, and one that spans far past it both ways.
  for (const int far : {-2000000000, 2000000000})
    place(new eLabel(&window), far, far, 1000, 1000)->setText("far away");
  auto* wide = place(new eButton(&window), -2000000000, 40, 2100000000, 10);
  wide->setShortcut("blue");
  window.show();
  // A widget without a parent has no frame: it shows at its place, within its own box.
  eLabel bare(nullptr);
  place(&bare, 20, 450, 120, 20)->setText("MMMM MMMM MMMM MMMM MMMM MMMM");
  bare.show();
  const Picture picture = draw(window);
  // The first line runs up to the client area's right edge (400), and nothing of it, nor of
  // the tenth line below the client area (which ends at 300), is drawn past it.
  EXPECT_TRUE(picture.inkIn(380, 210, 20, 20, palette::client)) << "the first line";
  EXPECT_FALSE(picture.inkIn(402, 210, 200, 20, palette::background)) << "past the right edge";
  EXPECT_FALSE(picture.inkIn(205, 302, 200, 200, palette::background)) << "below the bottom";
  // The button up to the edge, and the frame beyond it as it was.
  EXPECT_COLOUR(picture, 398, 275, palette::red);
  EXPECT_COLOUR(picture, 400, 275, palette::frame);
  EXPECT_COLOUR(picture, 420, 275, palette::background);
  // The wide button covers its row of the client area from edge to edge, and no more.
  EXPECT_COLOUR(picture, 200, 245, palette::blue);
  EXPECT_COLOUR(picture, 399, 245, palette::blue);
  EXPECT_COLOUR(picture, 100, 245, palette::background);
  EXPECT_COLOUR(picture, 500, 245, palette::background);
  // The bare label: its text within its box.
  EXPECT_TRUE(picture.inkIn(20, 450, 120, 20, palette::background)) << "the bare label";
  EXPECT_FALSE(picture.inkIn(141, 450, 200, 20, palette::background)) << "past the bare label";
}

// ---- list boxes

struct ListScreen : TestWindow {
  eListBox<eListBoxEntryText>* list;
  explicit ListScreen(int count, const char* suffix = "") : TestWindow("List", 60, 60, 600, 200) {
    list = place(
        new eListBox<eListBoxEntryText>(this, nullptr, 1, eListBoxEntryText::getEntryHeight()), 10,
        10, 580, 100);
    for (int i = 0; i < count; ++i)
      new eListBoxEntryText(list, "row " + std::to_string(i) + suffix);
  }
  // The screen row of list row i (0 for the first shown).
  static int rowY(int i) { return 60 + 10 + i * 20; }
};

TEST(ScreenshotDrawing, ListShowsItsVisibleRowsWithTheCurrentEntryMarked) {
  const struct {
    const char* name;
    int count;
    int current;
    int markedRow;  // where the current entry shows, -1 for none
    bool focused;
  } cases[] = {
      {"first of a short list", 3, 0, 0, true},
      {"scrolled to the twelfth of thirty", 30, 12, 4, true},
      {"the last of a million", 1000000, 999999, 4, true},
      {"a list without the keys", 30, 2, 2, false},
      {"an empty list", 0, -1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListScreen screen(c.count);
    if (c.current >= 0) screen.list->setCurrentEntry(screen.list->entryAt(c.current));
    auto* other = place(new eButton(&screen), 10, 150, 100, 30);
    screen.setFocus(c.focused ? static_cast<eWidget*>(screen.list) : other);
    screen.show();
    const Picture picture = draw(screen);
    for (int row = 0; row < 5; ++row) {
      const Colour want = row != c.markedRow ? palette::client
                          : c.focused        ? palette::highlight
                                             : palette::highlightInactive;
      EXPECT_COLOUR(picture, 72, ListScreen::rowY(row) + 10, want) << "row " << row;
      // Every row that has an entry shows its text.
      EXPECT_EQ(picture.inkIn(74, ListScreen::rowY(row), 100, 20, want), row < c.count)
          << "row " << row;
    }
    // Only the list's five rows: below them the client area is empty.
    EXPECT_FALSE(picture.inkIn(70, ListScreen::rowY(5), 580, 30, palette::client));
  }
}

TEST(ScreenshotDrawing, EntryTextsAreDrawnWithoutTheirLineEnds) {
  ListScreen plain(3);
  plain.show();
  const Picture want = draw(plain);
  plain.hide();
  for (const char* end : {"\n", "\r\n"}) {
    ListScreen ended(3, end);
    ended.show();
    const Picture got = draw(ended);
    for (int y = ListScreen::rowY(0); y < ListScreen::rowY(3); ++y)
      for (int x = 70; x < 650; ++x)
        ASSERT_PRED2(same, got.at(x, y), want.at(x, y)) << "at (" << x << ", " << y << ")";
  }
}

// ---- buttons and message boxes

TEST(ScreenshotDrawing, ButtonsInTheirColourKeysColour) {
  const struct {
    const char* shortcut;
    const char* pixmap;
    Colour face;
  } cases[] = {
      {"red", "red", palette::red},    {"green", "green", palette::green},
      {"yellow", "", palette::yellow}, {"", "blue", palette::blue},
      {"", "", palette::button},
  };
  TestWindow window("Buttons", 60, 60, 600, 300);
  auto* list = place(new eListBox<eListBoxEntryText>(&window, nullptr, 1, 20), 10, 250, 100, 20);
  int x = 10;
  for (const auto& c : cases) {
    auto* button = place(new eButton(&window), x, 10, 100, 40);
    button->setText("key");
    button->setShortcut(c.shortcut);
    button->setShortcutPixmap(c.pixmap);
    x += 110;
  }
  window.setFocus(list);
  window.show();
  const Picture picture = draw(window);
  x = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut + std::string("/") + c.pixmap);
    EXPECT_COLOUR(picture, x + 4, 74, c.face);
    EXPECT_COLOUR(picture, x + 95, 105, c.face);
    EXPECT_TRUE(picture.inkIn(x + 30, 70, 40, 40, c.face)) << "the button's text";
    x += 110;
  }
}

TEST(ScreenshotDrawing, MessageBoxWithCaptionTextAndItsCurrentButton) {
  for (const int def : {eMessageBox::btYes, eMessageBox::btNo}) {
    SCOPED_TRACE(def);
    eMessageBox box("Delete the log?", "Warning", 76, def, 0);
    box.show();
    const Picture picture = draw(box);
    const eRect client = box.getClientRect();
    EXPECT_COLOUR(picture, client.right() - 3, client.top() - 20, palette::titleBar);
    EXPECT_TRUE(
        picture.inkIn(client.left(), client.top() - 40, client.width(), 40, palette::titleBar))
        << "the caption";
    const auto* label = dynamic_cast<const eLabel*>(toolkit::findByType(box, "eLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(picture.inkIn(client.left() + label->getPosition().x(),
                              client.top() + label->getPosition().y(), label->getSize().width(),
                              label->getSize().height(), palette::client))
        << "the text";
    const auto buttons = toolkit::findAllByType(box, "eButton");
    ASSERT_EQ(buttons.size(), 2u);
    const std::vector<int> values = box.getButtons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const int bx = client.left() + buttons[i]->getPosition().x() + 3;
      const int by = client.top() + buttons[i]->getPosition().y() + 3;
      EXPECT_COLOUR(picture, bx, by, values[i] == def ? palette::highlight : palette::button);
    }
  }
}

TEST(ScreenshotDrawing, TextThatIsNotUtf8OrHoldsControlCharactersDoesNotStopTheDrawing) {
  TestWindow window("bad \xff title \x01", 60, 60, 600, 300);
  place(new eLabel(&window), 10, 10, 580, 60)
      ->setText("bad \xc3( byte\ttab \x1b[31m escape \xed\xa0\x80");
  auto* list = place(new eListBox<eListBoxEntryText>(&window, nullptr, 1, 20), 10, 80, 580, 40);
  new eListBoxEntryText(list, "\xf8\x88\x80\x80\x80 five bytes\n");
  // Drawn after the odd texts: a drawing that had stopped would leave it out.
  auto* button = place(new eButton(&window), 10, 200, 160, 40);
  button->setShortcut("green");
  button->setText("\xff");
  window.show();
  const Picture picture = draw(window);
  EXPECT_COLOUR(picture, 74, 264, palette::green);
  EXPECT_TRUE(picture.inkIn(70, 70, 300, 20, palette::client));
}

// ---- one scene, painted by the picture and laid out by the terminal

// A painter that keeps the texts it is given and measures each character as 9 units.
struct RecordingPainter : host::Painter {
  std::vector<std::string> texts;
  void fill(const host::Box&, const Colour&) override {}
  void outline(const host::Box&, double, const Colour&) override {}
  void triangle(double, double, double, double, double, const Colour&) override {}
  void text(std::string_view line, double, double, double, double, const Colour&) override {
    texts.emplace_back(line);
  }
  double textWidth(std::string_view line, double) override {
    double chars = 0;
    for (const char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return 9 * chars;
  }
  void pushClip(const host::Box&) override {}
  void popClip() override {}
};

// Terminal text is measured as a UTF-8 terminal measures it.
class ScreenshotBothWays : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(ScreenshotBothWays, EveryTextRowOfTheSceneIsInThePictureAndInTheTerminal) {
  TestWindow screen("Scan log", 20, 60, 680, 470);
  auto* list = place(new eListBox<eListBoxEntryText>(&screen, nullptr, 1, 20), 5, 5, 660, 100);
  for (int i = 0; i < 12; ++i)
    new eListBoxEntryText(list, "entry " + std::to_string(i) + " l\xC3\xB6schen \xE6\xBC\xA2\n");
  list->setCurrentEntry(list->entryAt(7));
  place(new eLabel(&screen), 5, 110, 300, 60)->setText("first line\nsecond line\n");
  auto* red = place(new eButton(&screen), 10, 420, 160, 40);
  red->setText("delete log");
  red->setShortcut("red");
  screen.show();
  eMessageBox box("Delete it?", "Warning", eMessageBox::btYes | eMessageBox::btNo,
                  eMessageBox::btYes);
  box.show();
  const toolkit::Scene scene = toolkit::compose(box);

  RecordingPainter painter;
  host::paintScene(scene, painter);
  const std::string terminal = host::sceneText(scene);
  int rows = 0;
  for (const auto& window : scene.windows) {
    EXPECT_TRUE(holds(painter.texts, window.title)) << window.title;
    EXPECT_NE(terminal.find(window.title), std::string::npos) << window.title;
    for (const auto& widget : window.widgets) {
      for (const auto& row : widget.rows) {
        ++rows;
        EXPECT_TRUE(holds(painter.texts, row.text)) << row.text;
        EXPECT_NE(terminal.find(row.text), std::string::npos) << row.text << "\n" << terminal;
      }
    }
  }
  // The list's five rows in view, the label's two lines, three buttons, the box's text.
  EXPECT_EQ(rows, 11);
}

TEST_F(ScreenshotBothWays, AButtonTooNarrowForItsTextEndsInTheCutMarkInBoth) {
  TestWindow screen("Buttons", 60, 60, 600, 300);
  auto* narrow = place(new eButton(&screen), 10, 10, 64, 40);
  narrow->setText("Protokoll l\xC3\xB6schen");
  narrow->setShortcut("red");
  auto* wide = place(new eButton(&screen), 10, 60, 200, 40);
  wide->setText("Protokoll l\xC3\xB6schen");
  screen.show();
  const toolkit::Scene scene = toolkit::compose(screen);

  RecordingPainter painter;
  host::paintScene(scene, painter);
  const std::string whole = "Protokoll l\xC3\xB6schen";
  const std::string mark(toolkit::cutMark);
  const auto cut = [&](const std::string& text) {
    return text.size() > mark.size() &&
           text.compare(text.size() - mark.size(), mark.size(), mark) == 0 &&
           whole.compare(0, text.size() - mark.size(), text, 0, text.size() - mark.size()) == 0;
  };
  ASSERT_EQ(painter.texts.size(), 3u);  // the title, then the buttons
  EXPECT_TRUE(cut(painter.texts[1])) << painter.texts[1];
  EXPECT_EQ(painter.texts[2], whole);

  // In the terminal: 8 columns, the brackets and as much as fits before the mark.
  const std::string terminal = host::sceneText(scene);
  EXPECT_NE(terminal.find("[Proto\xE2\x80\xA6]"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("[" + whole + "]"), std::string::npos) << terminal;
}

TEST(ScreenshotFiles, NamesNumberTheWaitsAndKeepOnlyFileNameCharacters) {
  const struct {
    int number;
    const char* type;
    const char* want;
  } cases[] = {
      {1, "eExtraMenu", "001-eExtraMenu.png"},
      {12, "eListBox<eListBoxEntryText>", "012-eListBox_eListBoxEntryText_.png"},
      {345, "(anonymous namespace)::TestMenu", "345-_anonymous_namespace___TestMenu.png"},
      {1000, "a/b c.d-e_f", "1000-a_b_c.d-e_f.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::screenshotFileName(c.number, c.type), c.want);
}

// ---- the host program

std::string testPlugin(const std::string& name) {
  return (fs::path(testsupport::pluginPath()).parent_path() / "testplugins" / (name + ".so"))
      .string();
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return {names.begin(), names.end()};
}

// The pictures' names that the waits of a run give, in order.
std::vector<std::string> pictureNames(const std::vector<nlohmann::json>& waits) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < waits.size(); ++i)
    names.push_back(
        host::screenshotFileName(static_cast<int>(i) + 1, waits[i].at("window").value("type", "")));
  return names;
}

TEST(ScreenshotHost, OnePictureForEveryWaitOfTheDump) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  TempDir tmp;
  // The folder is made when missing.
  const std::string dir = tmp / "shots";
  // The list screen, down, its red button; the question box, to No, chosen; out of the menu.
  const HostRun run = testsupport::runHost({"--keys", "ok,down,red,down,ok,right,ok,exit",
                                            "--screenshot", dir, testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto waits = run.waits();
  ASSERT_EQ(waits.size(), 8u);
  const std::vector<std::string> want = pictureNames(waits);
  // Nothing else: no half-written picture left behind.
  EXPECT_EQ(filesIn(dir), want);
  EXPECT_EQ(want[0], "001-_anonymous_namespace___TestMenu.png");
  EXPECT_EQ(want[5], "006-eMessageBox.png");
  for (const auto& name : want)
    EXPECT_EQ(pngSize(dir + "/" + name), (std::pair<int, int>{720, 576})) << name;

  // The list screen, second picture: its red button (client area at 100, 100; the button at
  // 10, 160 in it, 120 x 20).
  const Picture list(dir + "/" + want[1]);
  ASSERT_TRUE(list.ok());
  EXPECT_COLOUR(list, 112, 262, palette::red);
  EXPECT_COLOUR(list, 495, 65, palette::titleBar);
  EXPECT_COLOUR(list, 50, 50, palette::background);
}

TEST(ScreenshotHost, AFolderThatCannotTakeThePicturesIsASetUpFailure) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  TempDir tmp;
  const std::string file = tmp.write("file", "not a folder\n");
  const struct {
    std::string dir;
    const char* says;
  } cases[] = {
      {file, "is not a folder"},
      {file + "/shots", "cannot make the screenshot folder"},
      {"", "--screenshot needs a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const HostRun run =
        testsupport::runHost({"--keys", "", "--screenshot", c.dir, testPlugin("menu_plugin")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(run.waits().empty()) << "the plug-in must not run";
  }
}

// The pictures are painted by a module beside the run inside's program: a host program without
// it beside starts every other run, and refuses --screenshot with the loader's reason.
TEST(ScreenshotHost, WithoutThePicturesModuleOnlyThePicturesAreRefused) {
  if (!testsupport::hostAvailable() || testsupport::underEmulator())
    GTEST_SKIP() << "no native host program here";
  TempDir tmp;
  const std::string copy = tmp / "extramenu-host";
  std::filesystem::copy_file(testsupport::hostBinary(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string err = tmp / "err";
  const auto run = [&](const std::string& more) {
    const std::string command = "'" + copy + "' --real-kills --keys '' " + more + " '" +
                                testPlugin("menu_plugin") + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(""), 0) << testsupport::readFile(err);
  EXPECT_EQ(run("--screenshot '" + std::string(tmp / "shots") + "'"), 2);
  EXPECT_NE(testsupport::readFile(err).find("cannot load the pictures' module"), std::string::npos)
      << testsupport::readFile(err);
}

TEST(ScreenshotHost, TheScanLogScreenOfTheTypicalBoxInTheDeviceSandbox) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  TempDir tmp;
  const std::string image = tmp / "typical";
  ASSERT_TRUE(testsupport::copyDeviceImage("typical", image));
  const std::string dir = tmp.mkdir("shots");
  // The menu, to the scan log, opened; its red key asks, and No keeps the log.
  const HostRun run = testsupport::runHost(
      {"--device", image, "--keys", "down,down,ok,red,right,ok", "--screenshot", dir});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto waits = run.waits();
  ASSERT_EQ(waits.size(), 8u);
  const std::vector<std::string> want = pictureNames(waits);
  EXPECT_EQ(filesIn(dir), want);
  ASSERT_EQ(want[3], "004-eScanLogDialog.png");

  // The screen's geometry from the dump: the red button's area is red, the title bar above
  // the client area has its colour, and beside the window lies the background.
  const auto& screen = waits[3].at("window");
  const int cx = screen.at("x"), cy = screen.at("y"), cw = screen.at("w");
  const Picture picture(dir + "/" + want[3]);
  ASSERT_TRUE(picture.ok());
  for (const auto& child : screen.at("children")) {
    if (child.value("type", "") != "eButton") continue;
    const int bx = cx + child.at("x").get<int>(), by = cy + child.at("y").get<int>();
    const Colour c = picture.at(bx + 4, by + 4);
    EXPECT_TRUE(c.r > 150 && c.g < 90 && c.b < 90) << show(c);
    EXPECT_COLOUR(picture, bx + child.at("w").get<int>() - 4, by + child.at("h").get<int>() - 4,
                  palette::red);
  }
  EXPECT_COLOUR(picture, cx + cw - 4, cy - 20, palette::titleBar);
  EXPECT_COLOUR(picture, cx / 2, cy, palette::background);
  // The list's first entry, current, is highlighted.
  EXPECT_COLOUR(picture, cx + 7, cy + 15, palette::highlight);

  // Under the question, the screen is still drawn, its title bar no longer the waiting one's.
  const Picture question(dir + "/" + want[4]);
  ASSERT_TRUE(question.ok());
  EXPECT_COLOUR(question, cx + cw - 4, cy - 20, palette::titleBarInactive);
  EXPECT_TRUE(testsupport::exists(image + "/var/scaning.log"));
}

TEST(ScreenshotHost, TheSandboxWritesNothingButPicturesIntoTheFolder) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  TempDir tmp;
  const std::string dir = tmp.mkdir("shots");
  // The box's services try the folder itself, and plant a file and a link among the pictures.
  tmp.write("box/etc/init.d/rcS",
            "echo planted > '" + dir +
                "/direct.txt'\n"
                "echo planted > /run/extramenu/screenshots/notes.txt\n"
                "ln -s /etc/hostname /run/extramenu/screenshots/999-link.png\n");
  const HostRun run = testsupport::runHost(
      {"--device", tmp / "box", "--keys", "", "--screenshot", dir, testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"001-_anonymous_namespace___TestMenu.png"});
  EXPECT_EQ(pngSize(dir + "/001-_anonymous_namespace___TestMenu.png"),
            (std::pair<int, int>{720, 576}));
}

}  // namespace

#else

TEST(Screenshot, NotInThisBuild) { GTEST_SKIP() << "built without screenshots (cairo)"; }

#endif
