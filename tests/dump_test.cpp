// The dump: its exact bytes on a fixed device image, the streaming JSON writer against the JSON
// library's own output, and the widget tree as the writer streams it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "describe.h"
#include "testsupport.h"
#include "toolkit.h"

namespace {

using nlohmann::json;

// ---- golden dumps ---------------------------------------------------------------------

struct GoldenRun {
  const char* name;      // tests/data/dump/NAME.jsonl
  const char* keys;      // --keys
  const char* version;   // the image's .version, or null for box/'s own
  const char* language;  // LANGUAGE, or null
};

const GoldenRun goldenRuns[] = {
    {"screens", "1,exit,2,exit,3,exit,4,exit,exit", nullptr, nullptr},
    {"questions", "1,down,ok,right,exit,exit,3,red,left,exit,exit,exit", nullptr, nullptr},
    {"notice", "ok,exit", "creator=OtherVendorTeam\n", nullptr},
    {"german", "1,down,ok,exit,exit,3,red,exit,exit,exit", nullptr, "de"},
};

// Runs the host program on a copy of tests/data/dump/box.
testsupport::HostRun runOnBox(const GoldenRun& run) {
  testsupport::TempDir tmp;
  const std::string box = tmp / "box";
  std::filesystem::copy(testsupport::dataPath("dump/box"), box,
                        std::filesystem::copy_options::recursive);
  if (run.version) tmp.write("box/.version", run.version);
  std::map<std::string, std::string> env;
  if (run.language) env["LANGUAGE"] = run.language;
  return testsupport::runHost({"--device", box, "--keys", run.keys}, env);
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& want) {
  std::size_t line = 1, start = 0;
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  for (auto it = got.begin(); it != at.first; ++it) {
    if (*it == '\n') ++line, start = static_cast<std::size_t>(it - got.begin()) + 1;
  }
  const auto lineOf = [start](const std::string& s) {
    return s.substr(start, s.find('\n', start) - start);
  };
  return "line " + std::to_string(line) + "\n got: " + lineOf(got) + "\nwant: " + lineOf(want);
}

class GoldenDump : public ::testing::TestWithParam<GoldenRun> {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  }
};

TEST_P(GoldenDump, IsTheFileByteForByte) {
  const GoldenRun& run = GetParam();
  const testsupport::HostRun result = runOnBox(run);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string golden = testsupport::dataPath(std::string("dump/") + run.name + ".jsonl");
  if (std::getenv("EXTRAMENU_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << result.dump;
  }
  const std::string want = testsupport::readFile(golden);
  ASSERT_FALSE(want.empty()) << golden;
  EXPECT_TRUE(result.dump == want) << firstDifference(result.dump, want);
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenDump, ::testing::ValuesIn(goldenRuns),
                         [](const auto& run) { return std::string(run.param.name); });

TEST_F(GoldenDump, GermanMessageBoxesShowTheToolkitsTranslatedButtons) {
  const testsupport::HostRun result = runOnBox(goldenRuns[3]);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::vector<std::string>> buttons;  // of each message box that waited
  for (const json& wait : result.waits()) {
    const json& window = wait.at("window");
    if (window.at("type") != "eMessageBox") continue;
    std::vector<std::string> texts;
    for (const json& child : window.at("children")) {
      if (child.at("type") == "eButton") texts.push_back(child.at("text"));
    }
    buttons.push_back(texts);
  }
  const std::vector<std::string> yesNo{"Ja", "Nein"};
  EXPECT_EQ(buttons, (std::vector<std::vector<std::string>>{yesNo, yesNo}));
}

// ---- the writer's strings against the JSON library --------------------------------------

// A string as the JSON library writes it with U+FFFD for invalid UTF-8: the dump's form.
std::string libraryForm(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the writer makes of s; every piece that it hands out is at most capacity bytes. The
// text stands in memory of its own length, so that the sanitizer build sees any read beyond it.
std::string written(const std::string& s, std::size_t capacity, std::size_t* longestPiece) {
  const std::unique_ptr<char[]> text(new char[s.size()]);
  std::copy(s.begin(), s.end(), text.get());
  std::string out;
  toolkit::JsonWriter writer(
      [&](std::string_view piece) {
        out.append(piece);
        *longestPiece = std::max(*longestPiece, piece.size());
      },
      capacity);
  writer.value(std::string_view(text.get(), s.size()));
  writer.flush();
  return out;
}

// Checks s with each buffer size (the smallest and the usual one unless told); stops a test's
// flood of failures.
void expectLibraryForm(const std::string& s, int& failures,
                       std::initializer_list<std::size_t> capacities = {
                           16, toolkit::JsonWriter::defaultCapacity}) {
  if (failures > 10) return;
  for (const std::size_t capacity : capacities) {
    std::size_t longest = 0;
    const std::string got = written(s, capacity, &longest);
    const std::string want = libraryForm(s);
    if (got != want || longest > capacity) {
      ++failures;
      ADD_FAILURE() << "text " << json(s).dump(-1, ' ', true, json::error_handler_t::replace)
                    << " with a buffer of " << capacity << ": got " << got << ", want " << want
                    << ", longest piece " << longest;
    }
  }
}

TEST(JsonWriterStrings, EveryByteAndEveryPairOfBytesComeOutAsTheLibraryWritesThem) {
  int failures = 0;
  for (int a = 0; a < 256; ++a) {
    expectLibraryForm(std::string(1, static_cast<char>(a)), failures);
    for (int b = 0; b < 256; ++b) {
      expectLibraryForm(std::string{static_cast<char>(a), static_cast<char>(b)}, failures);
    }
  }
}

TEST(JsonWriterStrings, EdgeCasesComeOutAsTheLibraryWritesThem) {
  const struct {
    const char* name;
    std::string text;
    std::string want;  // with the quotes
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain, slash and DEL as they are", "a/b~\x7f", "\"a/b~\x7f\""},
      {"quotes and a backslash", R"(say "\")", R"("say \"\\\"")"},
      {"the short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes in lower case", std::string("\0\x01\x1b\x1f", 4),
       R"("\u0000\u0001\u001b\u001f")"},
      {"UTF-8 of two, three and four bytes", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"the highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"a stray continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
      {"bytes that start nothing", "\xc0\xc1\xf5\xff",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a sequence cut by the end", "a\xe2\x82", "\"a\xef\xbf\xbd\""},
      {"a sequence cut by a plain byte, which stays", "\xe2\x82z", "\"\xef\xbf\xbdz\""},
      {"a sequence cut by a lead byte, which starts anew", "\xe2\xc3\xa4",
       "\"\xef\xbf\xbd\xc3\xa4\""},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a control byte cuts a sequence and is escaped", "\xf0\x9f\n", "\"\xef\xbf\xbd\\n\""},
  };
  for (const auto& c : cases) {
    std::size_t longest = 0;
    EXPECT_EQ(written(c.text, 16, &longest), c.want) << c.name;
    EXPECT_EQ(libraryForm(c.text), c.want) << c.name << ": the library writes it otherwise";
    // A member's name takes its own way through the writer.
    std::string object;
    toolkit::JsonWriter writer([&](std::string_view piece) { object.append(piece); });
    writer.beginObject().key(c.text).value(1).endObject().flush();
    EXPECT_EQ(object, "{" + c.want + ":1}") << c.name;
  }
}

// Plain text of n bytes.
std::string plainText(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(JsonWriterStrings, EveryByteAtEveryPlaceOfALongerTextComesOutAsTheLibraryWritesIt) {
  // Texts are looked at in blocks and words of bytes, the last bytes of a text together with
  // those before them: a byte that needs more is tried at every place of texts up to a little
  // beyond two blocks, the bytes beside it those closest to it in value.
  int failures = 0;
  for (const std::size_t length : {7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 71}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string s = plainText(length);
        s[at] = static_cast<char>(byte);
        expectLibraryForm(s, failures);
      }
      for (const char beside : {'\x1f', ' ', '!', '#', '[', ']', '\x7f'}) {
        std::string s(length, beside);
        s[at] = '"';
        expectLibraryForm(s, failures);
        s[at] = '\\';
        expectLibraryForm(s, failures);
      }
    }
  }
}

TEST(JsonWriterStrings, PiecesAtEveryPlaceAndBuffersOfEverySizeComeOutAsTheLibraryWritesThem) {
  // Each piece at each place of a longer plain text, in buffers that fill up at every place
  // of it (the smallest buffer holds 16 bytes).
  const std::vector<std::string> pieces = {
      "\n",       "\"",   "\x01",         "\xc3\xa4",     "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "\xe2\x82", "\xff", "\xed\xa0\x80", "\n\"\\\t\x01", "\xc3\xa4\xff"};
  int failures = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 70; ++before) {
      for (const std::size_t after : {0, 1, 7, 8, 31, 32, 33}) {
        expectLibraryForm(plainText(before) + piece + plainText(after), failures,
                          {16, 17, 21, 31, 32, 33, 47, 64, 100});
      }
    }
  }
}

TEST(JsonWriterStrings, MixedTextsOfEveryLengthComeOutAsTheLibraryWritesThem) {
  // Pieces that matter: plain text, escapes, valid UTF-8 of every length, and the invalid forms
  // (stray, cut, overlong, surrogate, beyond U+10FFFF).
  const std::vector<std::string> pieces = {"a",
                                           "plain ",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\t",
                                           "\r",
                                           "\b",
                                           "\f",
                                           "\x01",
                                           "\x1f",
                                           std::string(1, '\0'),
                                           "\x7f",
                                           "/",
                                           "\xc3\xa4",
                                           "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80",
                                           "\xff",
                                           "\xe2\x82",
                                           "\xc0\xaf",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "\x80"};
  std::mt19937 random(20261218);
  int failures = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) s += pieces[random() % pieces.size()];
    expectLibraryForm(s, failures);
  }
  // Far longer than a buffer: plain, with escapes, and with UTF-8 in it.
  std::string plain, escaped;
  for (int i = 0; i < 40000; ++i) {
    plain += "row " + std::to_string(i) + " ";
    escaped += "row\t" + std::to_string(i) + "\n\"";
  }
  expectLibraryForm(plain, failures);
  expectLibraryForm(escaped, failures);
  expectLibraryForm(escaped + "\xc3\xa4\xff", failures);
}

// ---- the writer's structure ---------------------------------------------------------------

TEST(JsonWriter, PutsCommasBetweenValuesAndLineEndsBetweenTexts) {
  std::string out;
  toolkit::JsonWriter w([&](std::string_view piece) { out.append(piece); }, 16);
  w.beginObject().key("a").beginArray().value(1).value(-2147483647 - 1).value(true).value(false);
  w.null().value("x").beginObject().endObject().beginArray().endArray().endArray();
  w.key("b").beginObject().key("c").value("").endObject().endObject().newline();
  w.beginArray().endArray().newline();
  w.flush();
  EXPECT_EQ(out, "{\"a\":[1,-2147483648,true,false,null,\"x\",{},[]],\"b\":{\"c\":\"\"}}\n[]\n");
}

TEST(JsonWriter, ResetForgetsAnUnfinishedText) {
  std::string out;
  toolkit::JsonWriter w([&](std::string_view piece) { out.append(piece); });
  w.beginObject().key("a").beginArray().value(1);
  w.reset();
  w.beginArray().value(2).endArray();
  w.flush();
  EXPECT_EQ(out, "[2]");
}

// ---- the widget tree --------------------------------------------------------------------

TEST(Describe, WritesTheLibrarysCompactFormWithTheMembersInNameOrder) {
  eWindow window(0);
  window.setText("Title \xff");
  window.cresize(eSize(600, 400));
  auto* list = new eListBox<eListBoxEntryText>(&window);
  new eListBoxEntryText(list, "row \"1\"\n", nullptr, 0, "help\t1");
  new eListBoxEntryText(list, "r\xc3\xb6w \x01\xe2\x82");
  auto* button = new eButton(&window);
  button->setText("OK");
  button->setShortcut("green");
  new eLabel(&window);
  eMessageBox box("Text\nof two lines", "Caption", 76, 4, 0);

  for (const eWidget* w :
       {static_cast<const eWidget*>(&window), static_cast<const eWidget*>(&box)}) {
    const std::string text = toolkit::describeJson(*w);
    // The library keeps an object's members in name order: its compact form of the parsed text
    // is the text itself, so every member and every byte is where the dump has it.
    EXPECT_EQ(json::parse(text).dump(-1, ' ', false, json::error_handler_t::replace), text);
  }
  const json tree = json::parse(toolkit::describeJson(window));
  EXPECT_EQ(tree["text"], "Title \xef\xbf\xbd");
  ASSERT_EQ(tree["children"].size(), 3U);
  EXPECT_EQ(tree["children"][0]["entries"],
            json::parse(R"([{"help":"help\t1","text":"row \"1\"\n"},)"
                        R"({"help":" ","text":"r\u00f6w \u0001\ufffd"}])"))
      << "an entry without a help text shows a blank";
  EXPECT_EQ(tree["children"][0]["current"], 0);
  EXPECT_EQ(tree["children"][1]["shortcut"], "green");
  EXPECT_FALSE(tree["children"][2].contains("shortcut"));
}

// A text entry of a type of its own.
struct TaggedEntry : eListBoxEntryText {
  using eListBoxEntryText::eListBoxEntryText;
};

TEST(Describe, ShowsTheTextOfEveryKindOfTextEntryAndNoneOfOtherEntries) {
  eWindow window(0);
  auto* list = new eListBox<eListBoxEntryText>(&window);
  new eListBoxEntryText(list, "plain");
  new TaggedEntry(list, "tagged");
  new eListBoxEntry(list, "help of an entry without text");
  new eListBoxEntryText(list, "plain again");
  const json tree = json::parse(toolkit::describeJson(window));
  EXPECT_EQ(tree["children"][0]["entries"],
            json::parse(R"([{"help":" ","text":"plain"},{"help":" ","text":"tagged"},)"
                        R"({"help":"help of an entry without text","text":""},)"
                        R"({"help":" ","text":"plain again"}])"));
}

TEST(Describe, StreamsALongListThroughTheBufferEntryByEntry) {
  eWindow window(0);
  auto* list = new eListBox<eListBoxEntryText>(&window);
  constexpr int rows = 20000;
  for (int i = 0; i < rows; ++i) new eListBoxEntryText(list, "row " + std::to_string(i) + "\n");

  constexpr std::size_t capacity = 256;
  std::string out;
  std::size_t pieces = 0, longest = 0;
  toolkit::JsonWriter writer(
      [&](std::string_view piece) {
        out.append(piece);
        ++pieces;
        longest = std::max(longest, piece.size());
      },
      capacity);
  toolkit::describe(window, writer);
  writer.flush();

  EXPECT_LE(longest, capacity);
  EXPECT_GE(pieces, out.size() / capacity) << "the text went out as it was written";
  const json tree = json::parse(out);
  const json& entries = tree["children"][0]["entries"];
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(rows));
  EXPECT_EQ(entries[0]["text"], "row 0\n");
  EXPECT_EQ(entries[rows - 1]["text"], "row " + std::to_string(rows - 1) + "\n");
}

}  // namespace
