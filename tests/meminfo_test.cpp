// The memory info screen: its reading step on fixture files and streams, the screen in-process
// on this machine's /proc/meminfo, and the screen opened from the menu in the host program.
#include "meminfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

namespace {

std::string fixture(const std::string& name) { return testsupport::dataPath("meminfo/" + name); }

// The lines of a column text, each without its line end; a text whose last line has no line
// end gives that line too, so that a missing line end shows as a mismatch.
std::vector<std::string> lines(const std::string& column) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < column.size()) {
    const std::size_t end = column.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(column.substr(start) + "<no line end>");
      break;
    }
    out.push_back(column.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Checks two column texts that were read from /proc/meminfo a moment ago against a read made
// now. The names do not move; most values do, so those are checked for their form, and the
// counters that a running kernel never changes for their value.
void expectLiveColumns(const std::string& names, const std::string& values) {
  const MemInfoColumns now = readMemInfo("/proc/meminfo");
  EXPECT_EQ(names, now.names);
  const std::vector<std::string> nameRows = lines(names);
  const std::vector<std::string> valueRows = lines(values);
  const std::vector<std::string> nowRows = lines(now.values);
  ASSERT_FALSE(valueRows.empty());
  ASSERT_EQ(nameRows.size(), valueRows.size());
  ASSERT_EQ(valueRows.size(), nowRows.size());

  const std::set<std::string> fixed{"VmallocTotal:", "SwapTotal:", "Hugepagesize:"};
  const std::regex valueForm("-?[0-9]+ KB");
  int fixedSeen = 0;
  for (std::size_t i = 0; i < valueRows.size(); ++i) {
    SCOPED_TRACE(nameRows[i]);
    EXPECT_TRUE(std::regex_match(valueRows[i], valueForm)) << valueRows[i];
    if (fixed.count(trimmed(nameRows[i])) != 0) {
      EXPECT_EQ(valueRows[i], nowRows[i]);
      ++fixedSeen;
    }
  }
  EXPECT_GT(fixedSeen, 0) << "no counter of fixed value among the rows";
}

struct Case {
  const char* file;
  const char* names;
  const char* values;
};

const Case cases[] = {
    // The ninth line is the first one shown; the name is padded to 11 characters.
    {"nine-lines-ninth-memtotal.txt", "MemTotal:  \n", "512 KB\n"},
    {"every-line-one-chunk.txt", "LowTotal:  \nLowFree:   \nSwapTotal: \nDirty:     \n",
     "126976 KB\n40232 KB\n0 KB\n12 KB\n"},
    {"empty.txt", "", ""},
    {"eight-lines.txt", "", ""},
    // Eight chunks from four long lines: the skip counts chunks, not lines.
    {"eight-chunks-in-four-lines.txt", "", ""},
    // A line of exactly 29 characters leaves a chunk of its line end alone, which repeats the
    // row; a longer line shows every chunk on its own, even where a number is cut in two.
    {"long-lines.txt",
     "Exactly_29_characters:\nExactly_29_characters:\nCounter_A: \nCounter_B: \nSplit:     \n"
     "34         \nAfter:     \n",
     "42 KB\n42 KB\n11 KB\n22 KB\n12 KB\n12 KB\n3 KB\n"},
    // A chunk without a number shows the value last read, here from a hidden line.
    {"no-number.txt", "NoNumber:  \nAlsoNone:  \nNext:      \n", "88 KB\n88 KB\n5 KB\n"},
    // Before any word or number the name is empty and the value 0; a blank chunk repeats.
    {"blank-and-wordless-start.txt", "           \nOnlyWord   \nSet:       \nSet:       \n",
     "0 KB\n0 KB\n9 KB\n9 KB\n"},
    // Eleven characters need no padding; a longer name is shown whole.
    {"name-widths.txt", "SwapCached:\nCommitted_AS:\nSlab:      \n", "7 KB\n61444 KB\n6120 KB\n"},
    // Values beyond 32 bits are shown whole; beyond 64 bits they stop at the 64-bit limits.
    // "VmallocTotal:   34359738367 kB" is 30 characters: its "B" comes as a chunk of its own.
    {"beyond-int.txt",
     "VmallocTotal:\nB          \nInt_max_plus1:\nNegative:  \nMax:       \nOver:      \n"
     "Min:       \nUnder:     \nHuge:      \n",
     "34359738367 KB\n34359738367 KB\n2147483648 KB\n-2147483649 KB\n9223372036854775807 KB\n"
     "9223372036854775807 KB\n-9223372036854775808 KB\n-9223372036854775808 KB\n"
     "9223372036854775807 KB\n"},
};

TEST(ReadMemInfo, FixtureCases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(testsupport::exists(fixture(c.file)));
    const MemInfoColumns got = readMemInfo(fixture(c.file).c_str());
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.values, c.values);
  }
}

TEST(ReadMemInfo, UnreadableFileGivesEmptyColumns) {
  testsupport::TempDir tmp;
  const std::string folder = tmp.mkdir("meminfo");  // opens, but every read fails
  for (const std::string& path : {tmp / "missing", folder}) {
    SCOPED_TRACE(path);
    const MemInfoColumns got = readMemInfo(path.c_str());
    EXPECT_EQ(got.names, "");
    EXPECT_EQ(got.values, "");
  }
  EXPECT_EQ(readMemInfo(static_cast<const char*>(nullptr)).names, "");
  EXPECT_EQ(readMemInfo(static_cast<std::FILE*>(nullptr)).values, "");
}

TEST(ReadMemInfo, ReadErrorEndsTheReading) {
  const std::string text = testsupport::readFile(fixture("every-line-one-chunk.txt"));
  ASSERT_FALSE(text.empty());
  // The text, then a read error on every further read.
  testsupport::ScriptedStream source({text}, 1000);
  std::FILE* stream = source.open();
  ASSERT_NE(stream, nullptr);
  const MemInfoColumns got = readMemInfo(stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);
  EXPECT_EQ(got.names, "LowTotal:  \nLowFree:   \nSwapTotal: \nDirty:     \n");
  EXPECT_EQ(got.values, "126976 KB\n40232 KB\n0 KB\n12 KB\n");
  EXPECT_EQ(source.failures(), 1) << "the reading went on after a read error";
}

TEST(MemInfoDialog, ShowsThisMachinesCountersInTwoLabelsOfTheClientHeight) {
  toolkit::Driver driver;
  nlohmann::json seen;
  int waits = 0;
  driver.onWait = [&](eWidget& window, int depth) {
    EXPECT_EQ(depth, 1);
    seen = testsupport::describe(window);
    ++waits;
  };

  eMemInfoDialog dialog;
  EXPECT_EQ(dialog.getClientRect().height(), 350);
  EXPECT_EQ(dialog.getFocus(), nullptr);
  dialog.show();
  EXPECT_EQ(dialog.exec(), eWidget::resultExit);
  ASSERT_EQ(waits, 1);

  EXPECT_EQ(seen["text"], "Memory info");
  EXPECT_EQ(seen["x"], 225);
  EXPECT_EQ(seen["y"], 113);
  EXPECT_EQ(seen["w"], 270);
  EXPECT_EQ(seen["h"], 350);
  const nlohmann::json& children = seen["children"];
  ASSERT_EQ(children.size(), 2u);
  const int geometry[2][4] = {{5, 5, 150, 350}, {160, 5, 100, 350}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i]["type"], "eLabel");
    EXPECT_EQ(children[i]["name"], "eLabel");
    EXPECT_EQ(children[i]["x"], geometry[i][0]);
    EXPECT_EQ(children[i]["y"], geometry[i][1]);
    EXPECT_EQ(children[i]["w"], geometry[i][2]);
    EXPECT_EQ(children[i]["h"], geometry[i][3]);
    EXPECT_TRUE(children[i]["children"].empty());
  }
  expectLiveColumns(children[0]["text"].get<std::string>(), children[1]["text"].get<std::string>());
  EXPECT_TRUE(driver.debug.empty());
}

// A catalogue that translates the screen's texts, were they looked up: none may change.
const char* const everyTextInGerman = R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "Memory info"
msgstr "Speicher"

msgid "KB"
msgstr "KiB"

msgid "%d KB\n"
msgstr "%d KiB\n"

msgid "MemTotal:"
msgstr "Gesamt:"

msgid "MemFree:"
msgstr "Frei:"
)";

TEST(MemInfoDialog, InGermanTheTitleTheNamesAndKBStay) {
  const struct {
    const char* what;
    bool own;  // the catalogue above, else the plug-in's German one
  } catalogues[] = {
      {"the plug-in's German catalogue", false},
      {"a catalogue that translates the screen's texts", true},
  };
  for (const auto& c : catalogues) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir catalogue;
    ASSERT_TRUE(c.own ? testsupport::useOwnCatalogue(catalogue, everyTextInGerman)
                      : testsupport::useGermanCatalogue());
    nlohmann::json seen;
    {
      toolkit::Driver driver;
      eMemInfoDialog dialog;
      seen = testsupport::describe(dialog);
    }
    testsupport::useDefaultCatalogue();
    EXPECT_EQ(seen["text"], "Memory info");
    ASSERT_EQ(seen["children"].size(), 2u);
    expectLiveColumns(seen["children"][0]["text"].get<std::string>(),
                      seen["children"][1]["text"].get<std::string>());
  }
}

// The memory info window among the dump's waits, opened from the menu's second entry.
nlohmann::json memInfoWindow(const testsupport::HostRun& run) {
  for (const nlohmann::json& wait : run.waits()) {
    if (wait["window"]["text"] == "Memory info") {
      EXPECT_EQ(wait["depth"], 2);
      return wait["window"];
    }
  }
  ADD_FAILURE() << "no wait on the memory info window\n" << run.err;
  return nlohmann::json::object();
}

// A device of the plug-in's own maker, so that the menu opens without the creator notice.
void writeOwnDevice(const testsupport::TempDir& device) {
  device.write(".version", "creator=ExtraMenuDev\n");
}

TEST(MemInfoFromMenu, ShowsTheDevicesCounters) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox here";
  testsupport::TempDir device;
  writeOwnDevice(device);
  device.write("proc/meminfo", testsupport::readFile(fixture("beyond-int.txt")));

  const testsupport::HostRun run =
      testsupport::runHost({"--device", device.path(), "--keys", "down,ok,exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json window = memInfoWindow(run);
  ASSERT_EQ(window["children"].size(), 2u);
  const MemInfoColumns want = readMemInfo(fixture("beyond-int.txt").c_str());
  EXPECT_EQ(window["children"][0]["text"], want.names);
  EXPECT_EQ(window["children"][1]["text"], want.values);
  EXPECT_EQ(window["children"][1]["h"], 350);
  EXPECT_TRUE(run.debug().empty());
}

TEST(MemInfoFromMenu, ShowsThisMachinesCounters) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox here";
  testsupport::TempDir device;  // no proc/: the sandbox shows the kernel's own /proc/meminfo
  writeOwnDevice(device);

  const testsupport::HostRun run =
      testsupport::runHost({"--device", device.path(), "--keys", "down,ok,exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json window = memInfoWindow(run);
  ASSERT_EQ(window["children"].size(), 2u);
  expectLiveColumns(window["children"][0]["text"].get<std::string>(),
                    window["children"][1]["text"].get<std::string>());
}

// A box of the 2.4 kernel series: /proc/meminfo opens with a table in bytes (a header line of
// 59 characters, the Mem: line with nine-digit byte counts, the Swap: line), which makes eight
// reads of at most 29 characters in three lines, so the screen starts at MemTotal: and shows
// every counter of the kB lines after it. A reader that skipped eight lines would start at
// SwapCached:.
TEST(ReadMemInfo, Kernel24BoxShowsEveryKbLineFromMemTotal) {
  const MemInfoColumns got = readMemInfo(fixture("kernel-2.4-128mb.txt").c_str());
  EXPECT_EQ(got.names,
            "MemTotal:  \nMemFree:   \nMemShared: \nBuffers:   \nCached:    \nSwapCached:\n"
            "Active:    \nInact_dirty:\nInact_clean:\nInact_target:\nHighTotal: \nHighFree:  \n"
            "LowTotal:  \nLowFree:   \nSwapTotal: \nSwapFree:  \n");
  EXPECT_EQ(got.values,
            "126976 KB\n40232 KB\n0 KB\n2048 KB\n31544 KB\n0 KB\n45012 KB\n14032 KB\n6128 KB\n"
            "13032 KB\n0 KB\n0 KB\n126976 KB\n40232 KB\n0 KB\n0 KB\n");
}

}  // namespace
