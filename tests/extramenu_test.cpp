// The plug-in's entry: the version file reader, the creator notice, the Extra service menu and
// its German catalogue, in-process and through the host program's device sandbox; and the
// chunk reader that the screens' reading steps share.
#include "extramenu.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

namespace {

const std::string team = "ExtraMenuDev";

std::string versionFixture(const std::string& name) {
  return testsupport::dataPath("version/" + name);
}

// The 192 letters after creator= in long-creator-line.version, of which a chunk holds 119.
std::string longLineValue() {
  std::string v;
  for (int i = 0; i < 119; ++i) v += static_cast<char>('a' + i % 26);
  return v;
}

struct CreatorCase {
  const char* file;   // under tests/data/version, or a name that is not there
  std::string value;  // what versionValue gives for "creator"
  bool notice;        // whether plugin_exec shows the creator notice for it
};

const std::vector<CreatorCase>& creatorCases() {
  static const std::vector<CreatorCase> cases = {
      {"team-name.version", team, false},
      {"team-name-no-final-newline.version", team, false},
      {"team-name-trailing-blank.version", team + " ", true},
      {"crlf-line-ends.version", team + "\r", true},
      {"blanks-around-equals.version", "", true},
      {"earlier-creator-line.version", "someone", true},
      {"creatorname-only.version", "", true},
      {"team-name-other-case.version", "extramenudev", true},
      {"team-name-followed-by-2.version", team + "2", true},
      {"empty-value.version", "", true},
      {"lines-that-do-not-match.version", team, false},
      {"long-creator-line.version", longLineValue(), true},
      // The line's second chunk starts with creator= and counts as a line of its own.
      {"creator-in-second-chunk.version", team + std::string(53, '-'), true},
      {"creator-line-of-127.version", std::string(119, 'y'), true},
      {"line-starting-with-nul.version", team, false},
      {"nul-inside-value.version", "Extra", true},
      {"no-such-file.version", "", true},
      // A folder opens, but its first read fails.
      {".", "", true},
  };
  return cases;
}

TEST(VersionFile, CreatorValue) {
  for (const auto& c : creatorCases()) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(versionValue(versionFixture(c.file).c_str(), "creator"), c.value);
  }
}

// A pipe or a device at the path is no version file: reading it would block the plug-in
// before anything shows, or never end.
TEST(VersionFile, OnlyARegularFileIsRead) {
  testsupport::TempDir dir;
  const std::string fifo = dir / "fifo.version";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(versionValue(fifo.c_str(), "creator"), "");
  EXPECT_EQ(versionValue("/dev/zero", "creator"), "");
}

TEST(VersionFile, OtherKeys) {
  const struct {
    const char* file;
    const char* key;
    std::string value;
  } cases[] = {
      {"team-name.version", "version", "0100202611011200"},
      {"team-name.version", "url", "http://example.invalid/box"},
      {"team-name.version", "comment", ""},
      {"crlf-line-ends.version", "comment", "made on another system\r"},
      {"lines-that-do-not-match.version", "comment", "a=b = c "},
      {"empty-value.version", "comment", ""},
      // The newline of a 127-character line is a chunk of its own, an empty line.
      {"creator-line-of-127.version", "other", "1"},
      {"creator-in-second-chunk.version", "comment", std::string(119, 'x')},
      // The key whose prefix "creator" is skipped for that key.
      {"lines-that-do-not-match.version", "creatorX", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key);
    EXPECT_EQ(versionValue(versionFixture(c.file).c_str(), c.key), c.value);
  }
}

TEST(VersionFile, ReadErrorEndsTheSearchLikeTheEndOfTheFile) {
  testsupport::ScriptedStream s({"version=1\n", "", "creator=" + team + "\n"});
  FILE* f = s.open();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(versionValue(f, "creator"), "");
  EXPECT_EQ(s.reads(), 2) << "nothing may be read after the error";
  std::fclose(f);
}

TEST(VersionFile, SearchStopsAtTheFirstMatch) {
  testsupport::ScriptedStream s({"creator=first\n", "creator=second\n"});
  FILE* f = s.open();
  ASSERT_NE(f, nullptr);
  // Each read hands out one piece: a second read would mean that the search went on.
  EXPECT_EQ(versionValue(f, "creator"), "first");
  EXPECT_EQ(s.reads(), 1);
  std::fclose(f);
}

// ---- the chunk reader ---------------------------------------------------------------------

// The chunks of text that fgets with a buffer of most + 1 bytes reads one by one: at most most
// bytes each, ending after a line end; the rest at the end is a last chunk.
std::vector<std::string> fgetsChunks(const std::string& text, std::size_t most) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lineEnd = text.find('\n', at);
    const std::size_t length =
        std::min(most, (lineEnd == std::string::npos ? text.size() : lineEnd + 1) - at);
    chunks.push_back(text.substr(at, length));
    at += length;
  }
  return chunks;
}

std::vector<std::string> readerChunks(std::FILE* stream, std::size_t most) {
  std::vector<std::string> chunks;
  ChunkReader reader(stream, most);
  for (std::string_view chunk; reader.next(chunk);) chunks.emplace_back(chunk);
  return chunks;
}

// Lines of every length around the chunk sizes of the screens (29, 1022 and 1023), with NUL
// bytes, blank lines and no final line end, and more than one block of the reader.
std::string variedLines() {
  std::string text;
  unsigned seed = 2026;
  const std::size_t lengths[] = {0, 1, 27, 28, 29, 30, 57, 58, 1020, 1021, 1022, 1023, 1024, 2045};
  while (text.size() < 300 * 1024) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = lengths[(seed >> 16) % std::size(lengths)] + (seed >> 8) % 3;
    for (std::size_t i = 0; i < length; ++i)
      text += static_cast<char>(i % 97 == 50 ? '\0' : 'a' + i % 26);
    text += '\n';
  }
  return text + "no line end";
}

TEST(ChunkReader, CutsAStreamAsFgetsDoes) {
  std::string text = variedLines();
  for (const std::size_t most : {1u, 29u, 1022u, 1023u, 65536u}) {
    SCOPED_TRACE(most);
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readerChunks(f, most), fgetsChunks(text, most));
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
  }
  EXPECT_TRUE(readerChunks(nullptr, 29).empty());
}

TEST(ChunkReader, AReadErrorEndsTheChunksAndAnInterruptedReadIsMadeAgain) {
  const std::string text = variedLines();
  // The text in pieces of uneven sizes.
  std::vector<std::string> pieces;
  for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
    const std::size_t n = k * 7919 % 12000 + 1;
    pieces.push_back(text.substr(at, n));
    at += n;
  }
  ASSERT_GT(pieces.size(), 40u);
  for (const std::size_t most : {29u, 1022u}) {
    SCOPED_TRACE(most);
    // A signal between every two pieces: nothing is lost.
    std::vector<std::string> interruptedPieces;
    for (const std::string& piece : pieces) {
      interruptedPieces.push_back(piece);
      interruptedPieces.emplace_back();
    }
    testsupport::ScriptedStream interrupted(interruptedPieces, 0, EINTR);
    std::FILE* f = interrupted.open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readerChunks(f, most), fgetsChunks(text, most));
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
    EXPECT_EQ(interrupted.failures(), static_cast<int>(pieces.size()));

    // A read error after 40 pieces: the chunks end there, the one that it cut short dropped.
    std::vector<std::string> failingPieces(pieces.begin(), pieces.begin() + 40);
    failingPieces.emplace_back();
    failingPieces.insert(failingPieces.end(), pieces.begin() + 40, pieces.end());
    std::string before;
    for (std::size_t k = 0; k < 40; ++k) before += pieces[k];
    std::vector<std::string> want = fgetsChunks(before, most);
    if (want.back().back() != '\n' && want.back().size() < most) want.pop_back();
    testsupport::ScriptedStream failing(failingPieces, 0, EIO);
    f = failing.open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readerChunks(f, most), want);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
    EXPECT_EQ(failing.failures(), 1);
  }
}

// names without repeats in a row: one item for each stretch of waits on the same window.
std::vector<std::string> collapse(std::vector<std::string> names) {
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// "type@depth" for each wait of an in-process run.
std::vector<std::string> waitNames(const toolkit::Driver& d) {
  std::vector<std::string> names;
  for (const auto& w : d.waits) names.push_back(w.first + "@" + std::to_string(w.second));
  return names;
}

TEST(CreatorNotice, ShownUnlessTheCreatorIsExactlyTheTeam) {
  for (const auto& c : creatorCases()) {
    SCOPED_TRACE(c.file);
    toolkit::Driver d;
    const int result = runExtraMenu(versionValue(versionFixture(c.file).c_str(), "creator"));
    std::vector<std::string> want;
    if (c.notice) want.push_back("eMessageBox@1");
    want.push_back("eExtraMenu@1");
    EXPECT_EQ(waitNames(d), want);
    EXPECT_EQ(result, eWidget::resultExit);
  }
}

TEST(CreatorNotice, TextCaptionAndButtonsAndAnyDismissalLeadsToTheMenu) {
  for (const char* dismiss : {"ok", "exit"}) {
    SCOPED_TRACE(dismiss);
    toolkit::Driver d;
    d.keys(dismiss);
    std::vector<std::string> seen;
    d.onWait = [&](eWidget& w, int depth) {
      seen.push_back(toolkit::typeName(w) + "@" + std::to_string(depth));
      if (auto* box = dynamic_cast<eMessageBox*>(&w)) {
        EXPECT_EQ(box->getMessage(), "Creator this plugin [ExtraMenuDev]");
        EXPECT_EQ(box->getCaption(), "ExtraMenuDev");
        EXPECT_EQ(box->getFlags(), 17);
        EXPECT_EQ(box->getDefault(), 1);
        EXPECT_EQ(box->getButtons(), std::vector<int>{eMessageBox::btOK});
        EXPECT_TRUE(box->isVisible());
      }
    };
    EXPECT_EQ(runExtraMenu("someone"), eWidget::resultExit);
    EXPECT_EQ(seen, (std::vector<std::string>{"eMessageBox@1", "eExtraMenu@1"}));
    EXPECT_TRUE(toolkit::topLevels().empty()) << "every window is gone when the call returns";
  }
}

TEST(PluginResult, IsTheMenuLoopsResult) {
  const struct {
    const char* creator;
    int closeWith;  // what a test closes the menu's loop with; 0 leaves it to the exit key
    int want;
  } cases[] = {
      {"ExtraMenuDev", 0, eWidget::resultExit},
      {"ExtraMenuDev", 7, 7},
      {"ExtraMenuDev", eWidget::resultReject, eWidget::resultReject},
      // The notice's own result (-1 for exit) never reaches the caller.
      {"someone", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.creator) + " " + std::to_string(c.closeWith));
    toolkit::Driver d;
    d.onWait = [&](eWidget& w, int depth) {
      if (c.closeWith != 0 && depth == 1 && toolkit::typeName(w) == "eExtraMenu")
        w.close(c.closeWith);
    };
    EXPECT_EQ(runExtraMenu(c.creator), c.want);
  }
}

TEST(ExtraMenu, TitlePositionAndEntries) {
  eExtraMenu menu;
  EXPECT_EQ(menu.getText(), "Extra service menu");
  EXPECT_EQ(menu.getClientRect().topLeft(), ePoint(170, 145));
  const std::pair<std::string, std::string> want[] = {
      {"process info", "(1) show current processes in memory"},
      {"memory info", "(2) show current used and free memory"},
      {"scan log", "(3) show scan log"},
      {"system info", "(4) show system info"},
  };
  ASSERT_EQ(menu.list.getCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu.list.at(i)->getText(), want[i].first);
    EXPECT_EQ(menu.list.at(i)->getHelpText(), want[i].second);
  }
  EXPECT_GE(menu.list.visibleRows(), 4) << "all four entries fit in the window";
}

// Runs the menu with keys and notes, at every wait, the window, its depth, whether the menu
// and the waiting window are visible and how many other windows exist; repeats in a row are
// dropped.
std::vector<std::string> runMenu(const char* keys) {
  toolkit::Driver d;
  d.keys(keys);
  eExtraMenu menu;
  std::vector<std::string> seen;
  d.onWait = [&](eWidget& w, int depth) {
    std::string s = toolkit::typeName(w) + "@" + std::to_string(depth);
    s += menu.isVisible() ? " menu shown" : " menu hidden";
    if (&w != &menu) {
      s += w.isVisible() ? " screen shown" : " screen hidden";
      int screens = 0;
      for (eWidget* t : toolkit::topLevels()) screens += t != &menu;
      s += " windows " + std::to_string(screens);
    }
    seen.push_back(s);
  };
  menu.show();
  EXPECT_EQ(menu.exec(), eWidget::resultExit);
  menu.hide();
  return collapse(seen);
}

// The memory info screen reads only /proc; the others touch the box's /var and run in the
// device sandbox below.
TEST(ExtraMenu, ChoosingAnEntryHidesTheMenuWhileItsScreenRuns) {
  const std::vector<std::string> once = {
      "eExtraMenu@1 menu shown",
      "eMemInfoDialog@2 menu hidden screen shown windows 1",
      "eExtraMenu@1 menu shown",
  };
  for (const char* keys : {"down,ok", "2"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(runMenu(keys), once);
  }
}

TEST(ExtraMenu, TheSameEntryTwiceOpensTwoScreensInTurn) {
  EXPECT_EQ(runMenu("down,ok,exit,ok"), (std::vector<std::string>{
                                            "eExtraMenu@1 menu shown",
                                            "eMemInfoDialog@2 menu hidden screen shown windows 1",
                                            "eExtraMenu@1 menu shown",
                                            "eMemInfoDialog@2 menu hidden screen shown windows 1",
                                            "eExtraMenu@1 menu shown",
                                        }));
}

TEST(ExtraMenu, DigitsWithoutAnEntryOpenNothing) {
  EXPECT_EQ(runMenu("5,9,0"), std::vector<std::string>{"eExtraMenu@1 menu shown"});
}

TEST(ExtraMenu, AChoiceWithoutOneOfItsEntriesOpensNothing) {
  toolkit::Driver d;
  eExtraMenu menu;
  menu.show();
  auto* stranger = new eListBoxEntryMenu(&menu.list, "stranger");
  menu.list.SendSelected(nullptr);
  menu.list.SendSelected(stranger);
  EXPECT_TRUE(d.waits.empty()) << "no screen's loop ran";
  EXPECT_TRUE(menu.isVisible());
}

// Runs the test with the plug-in's German catalogue bound, as the host program binds it.
class MenuInGerman : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::useGermanCatalogue()); }
  void TearDown() override { testsupport::useDefaultCatalogue(); }
};

TEST_F(MenuInGerman, MenuTextsAreTranslatedAndTheNumbersStay) {
  eExtraMenu menu;
  EXPECT_EQ(menu.getText(), "Erweitertes Servicemenü");
  const char* english[][2] = {
      {"process info", "show current processes in memory"},
      {"memory info", "show current used and free memory"},
      {"scan log", "show scan log"},
      {"system info", "show system info"},
  };
  ASSERT_EQ(menu.list.getCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(english[i][0]);
    EXPECT_NE(menu.list.at(i)->getText(), english[i][0]);
    EXPECT_EQ(menu.list.at(i)->getText(), dcgettext(nullptr, english[i][0], LC_MESSAGES));
    EXPECT_EQ(menu.list.at(i)->getHelpText(),
              "(" + std::to_string(i + 1) + ") " + dcgettext(nullptr, english[i][1], LC_MESSAGES));
  }
  EXPECT_EQ(menu.list.at(2)->getHelpText(), "(3) Suchlauf-Protokoll anzeigen");
}

TEST_F(MenuInGerman, NoticeIsTranslated) {
  toolkit::Driver d;
  std::string message, caption;
  d.onWait = [&](eWidget& w, int) {
    if (auto* box = dynamic_cast<eMessageBox*>(&w)) {
      message = box->getMessage();
      caption = box->getCaption();
    }
  };
  runExtraMenu("someone");
  EXPECT_EQ(message, "Ersteller dieses Plugins [ExtraMenuDev]");
  EXPECT_EQ(caption, "ExtraMenuDev");
}

// Every text that the plug-in's sources look up (as the pot target extracts them) has a
// German translation, neither missing nor fuzzy.
TEST(GermanCatalogue, TranslatesEveryLookedUpText) {
  testsupport::TempDir tmp;
  const std::string src = EXTRAMENU_SOURCE_DIR;
  const std::string pot = tmp / "all.pot";
  std::string cmd = "cd '" + src +
                    "' && xgettext --language=C++ --keyword=dcgettext:2 "
                    "--keyword=N_ --from-code=UTF-8 --output='" +
                    pot + "' plugin/*.cpp";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  cmd = "msgcmp '" + src + "/po/de.po' '" + pot + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The host program's runs on a sample box: its /.version is the fixture, or missing.
class MenuOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
    device.mkdir("var/tmp");
  }
  void useVersion(const std::string& fixture) {
    device.write(".version", testsupport::readFile(versionFixture(fixture)));
  }
  testsupport::HostRun run(const std::string& keys,
                           const std::map<std::string, std::string>& env = {}) {
    return testsupport::runHost({"--device", device.path(), "--keys", keys}, env);
  }
  testsupport::TempDir device;
};

std::vector<std::string> waitNames(const testsupport::HostRun& r) {
  std::vector<std::string> names;
  for (const auto& w : r.waits())
    names.push_back(w["window"].value("type", "") + "@" + std::to_string(w.value("depth", 0)));
  return collapse(names);
}

// The list box in a dumped window: the first widget with entries.
const nlohmann::json* findEntries(const nlohmann::json& w) {
  if (w.contains("entries")) return &w;
  const auto children = w.find("children");
  if (children == w.end()) return nullptr;
  for (const auto& c : *children)
    if (const auto* found = findEntries(c)) return found;
  return nullptr;
}

TEST_F(MenuOnDevice, NoticeFollowsTheDevicesVersionFile) {
  const struct {
    const char* fixture;  // null: the box has no /.version
    bool notice;
  } cases[] = {
      {"team-name.version", false},
      {"team-name-no-final-newline.version", false},
      {"earlier-creator-line.version", true},
      {"crlf-line-ends.version", true},
      {nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture ? c.fixture : "no version file");
    if (c.fixture)
      useVersion(c.fixture);
    else
      std::remove((device / ".version").c_str());
    const auto r = run(c.notice ? "ok,exit" : "exit");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    if (c.notice) want.push_back("eMessageBox@1");
    want.push_back("eExtraMenu@1");
    EXPECT_EQ(waitNames(r), want);
    if (c.notice) {
      const auto waits = r.waits();
      const auto& box = waits.front()["window"];
      EXPECT_EQ(box.value("text", ""), "Creator this plugin [ExtraMenuDev]");
      EXPECT_EQ(box.value("caption", ""), "ExtraMenuDev");
      EXPECT_EQ(box.value("flags", 0), 17);
      EXPECT_EQ(box.value("default", 0), 1);
    }
    EXPECT_EQ(r.result(), eWidget::resultExit);
  }
}

TEST_F(MenuOnDevice, MenuInTheDump) {
  useVersion("team-name.version");
  const auto r = run("exit");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto waits = r.waits();
  ASSERT_EQ(waits.size(), 1u);
  const auto& menu = waits[0]["window"];
  EXPECT_EQ(menu.value("type", ""), "eExtraMenu");
  EXPECT_EQ(menu.value("text", ""), "Extra service menu");
  EXPECT_EQ(menu.value("x", 0), 170);
  EXPECT_EQ(menu.value("y", 0), 145);
  EXPECT_TRUE(menu.value("visible", false));
  const auto* list = findEntries(menu);
  ASSERT_NE(list, nullptr);
  const auto& entries = (*list)["entries"];
  ASSERT_EQ(entries.size(), 4u);
  const char* helps[] = {"(1) show current processes in memory",
                         "(2) show current used and free memory", "(3) show scan log",
                         "(4) show system info"};
  const char* texts[] = {"process info", "memory info", "scan log", "system info"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].value("text", ""), texts[i]);
    EXPECT_EQ(entries[i].value("help", ""), helps[i]);
  }
}

TEST_F(MenuOnDevice, EachEntryOpensItsScreenAndTheMenuComesBack) {
  useVersion("team-name.version");
  for (const char* keys : {"1,exit,2,exit,3,exit,4,exit,exit",
                           "ok,exit,down,ok,exit,down,ok,exit,down,ok,exit,exit"}) {
    SCOPED_TRACE(keys);
    const auto r = run(keys);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(waitNames(r),
              (std::vector<std::string>{"eExtraMenu@1", "ePsDialog@2", "eExtraMenu@1",
                                        "eMemInfoDialog@2", "eExtraMenu@1", "eScanLogDialog@2",
                                        "eExtraMenu@1", "eSysInfDialog@2", "eExtraMenu@1"}));
    for (const auto& w : r.waits()) EXPECT_TRUE(w["window"].value("visible", false));
    EXPECT_EQ(r.result(), eWidget::resultExit);
  }
}

TEST_F(MenuOnDevice, InGerman) {
  useVersion("earlier-creator-line.version");
  const auto r = run("ok,exit", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(waitNames(r), (std::vector<std::string>{"eMessageBox@1", "eExtraMenu@1"}));
  const auto waits = r.waits();
  const auto& box = waits[0]["window"];
  EXPECT_EQ(box.value("text", ""), "Ersteller dieses Plugins [ExtraMenuDev]");
  const auto& menu = waits[1]["window"];
  EXPECT_EQ(menu.value("text", ""), "Erweitertes Servicemenü");
  const auto* list = findEntries(menu);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ((*list)["entries"].size(), 4u);
  EXPECT_EQ((*list)["entries"][2].value("text", ""), "Suchlauf-Protokoll");
  EXPECT_EQ((*list)["entries"][2].value("help", ""), "(3) Suchlauf-Protokoll anzeigen");
}

}  // namespace
