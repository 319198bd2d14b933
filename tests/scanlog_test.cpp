// The scan log: its reading step on fixture files, and the screen in the device sandbox.
#include "scanlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

using testsupport::dataPath;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Names resolve under the scanlog folder of the test data; the fixtures are read in place there,
// while tests that change a log work on a copy in a TempDir.
std::string fixture(const std::string& name) { return dataPath("scanlog/" + name); }

const char kScreen[] = "eScanLogDialog";

// The range constructor turns each eString into a std::string, so rows can be compared with
// literal lists and printed by the test framework on a mismatch.
std::vector<std::string> plain(const std::vector<eString>& rows) {
  return std::vector<std::string>(rows.begin(), rows.end());
}

// Builds the status text expected after a successful reading. The path appears exactly as it was
// passed in, so a fixture's full path and a bare /var path give different lines.
std::string sizeLine(const std::string& path, long size) {
  return "size of " + path + " : " + std::to_string(size) + " bytes";
}

// One reading together with the debug lines written during it, so a test can check both what was
// returned and whether the file was opened and closed.
struct Read {
  ScanLogSnapshot snap;
  std::vector<std::string> debug;
};

// The driver has to exist before readScanLog runs, because the debug lines are taken from it
// afterwards. They are copied into the result since the driver ends with this function.
Read readWithDebug(const std::string& path) {
  toolkit::Driver d;
  Read r{readScanLog(path.c_str()), {}};
  r.debug = d.debug;
  return r;
}

// The line of a fixture file that the long-line cases cut into reads.
std::string firstLine(const std::string& name) {
  // A file without a line end comes back whole: find then gives npos, and substr takes everything.
  const std::string all = readFile(fixture(name));
  return all.substr(0, all.find('\n'));
}

// ---- the reading step --------------------------------------------------------------------

TEST(ScanLogRead, RowsAndSizeOfFixtures) {
  // The expected rows of the two long cases are cut from the fixtures themselves. The sizes are
  // asserted first because the offsets used below, up to 2044, are only meaningful for exactly
  // these lengths.
  const std::string longLine = firstLine("long-line.log");
  const std::string line1022 = firstLine("line-of-1022.log");
  ASSERT_EQ(longLine.size(), 2100u);
  ASSERT_EQ(line1022.size(), 1022u);

  // Each row starts with the number of its line, counted from 0, then a blank. A line holding
  // "start at" gives two rows with the same number: characters 1 to 46, then 46 to 91, both
  // counted from 0. Character 0 is therefore lost and character 46 shows twice. For a line of 47
  // characters ending in Z, the first row ends with that Z and the second is "Z" and the line end.
  // The size counts the bytes of the file, not of the rows.
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> rows;
    long size;
  } cases[] = {
      {"three plain lines, nothing trimmed",
       "three-plain-lines.log",
       {"0 [scan] service list loaded: 1342 services\n",
        "1 [scan] 11778 V 27500 3/4: 18 services found\n",
        "2 [scan] finished: 27 new services, 0 removed\n"},
       130},
      {"a marker line in the middle is numbered twice",
       "marker-in-middle.log",
       {"0 [scan] service list loaded: 1342 services\n",
        "1 scan] transponder scan start at 2026-12-18 10:",
        "1 :00:01 on 19.2E, 12 transponders queued\n",
        "2 [scan] finished: 27 new services, 0 removed\n"},
       172},
      {"100 characters: positions 1-46 and 46-91, the rest and the line end hidden",
       "marker-line-100.log",
       {"0 scan] satellite scan start at 2026-12-18 10:00",
        "0 0:01 on 19.2E, 12 transponders queued, mode au"},
       101},
      {"47 characters: the character at 46 in both segments",
       "marker-line-47.log",
       {"0 scan] cable scan start at 2026-12-18 11:30:12Z", "0 Z\n"},
       48},
      {"20 characters: the line end in the first segment, the second empty",
       "marker-line-20.log",
       {"0 scan] start at 10:0\n", "0 "},
       21},
      {"capitals, two blanks or no blank are not the marker",
       "marker-lookalikes.log",
       {"0 [scan] Start at 10:00:01\n", "1 [scan] start  at 10:00:01\n",
        "2 [scan] START AT 10:00:01\n", "3 [scan] startat 10:00:01\n"},
       100},
      {"the marker at the start of a line splits it",
       "marker-at-line-start.log",
       {"0 tart at 2026-12-18 10:00:01\n", "0 "},
       29},
      {"a line of 2100 characters is three lines; only its second read holds the marker",
       "long-line.log",
       {"0 " + longLine.substr(0, 1022), "1 " + longLine.substr(1023, 46),
        "1 " + longLine.substr(1022 + 46, 46), "2 " + longLine.substr(2044) + "\n",
        "3 next line\n"},
       2111},
      {"a line of exactly 1022 characters leaves its line end to the next read",
       "line-of-1022.log",
       {"0 " + line1022, "1 \n", "2 next line\n"},
       1033},
      {"a CR stays, a last line without a line end is a row",
       "unterminated-last-line.log",
       {"0 dos line\r\n", "1 last line without end"},
       31},
      {"an empty file", "empty.log", {}, 0},
  };
  // One read takes at most 1022 characters, and each read counts as a line. The 2100 characters
  // are thus read as 0 to 1021, 1022 to 2043, and 2044 to 2099 with the line end. The marker lies
  // in the second read, so its segments start at 1022 + 1 = 1023 and 1022 + 46 = 1068.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture(c.file);
    const Read r = readWithDebug(path);
    EXPECT_EQ(plain(r.snap.rows), c.rows);
    EXPECT_EQ(r.snap.status, sizeLine(path, c.size));
    // Exactly one debug line is allowed, so a reading that succeeds also closes its file once and
    // reports nothing else. This holds for the empty file too, which counts as found.
    EXPECT_EQ(r.debug, std::vector<std::string>{"close file"});
  }
}

// Four different obstacles must give one and the same answer: no rows, and the not-found text both
// as status and as the only debug line. The absence of "close file" is part of the check.
TEST(ScanLogRead, WhatCannotBeReadAsALogIsNotFound) {
  TempDir dir;
  const std::string missing = dir / "scaning.log";
  const std::string emptyFolder = dir.mkdir("folder.log");
  const std::string folder = dir.mkdir("full-folder.log");
  // The file inside holds the marker text, so any row coming from the folder's content would show
  // up in the check for empty rows.
  dir.write("full-folder.log/scan.txt", "start at 10:00\n");
  const std::string fifo = dir / "fifo.log";
  // If the pipe could not be made, its path would simply be missing and the case would pass
  // without testing a pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);

  // A folder opens for reading but reads as an error; a pipe without a writer would block.
  for (const std::string& path : {missing, emptyFolder, folder, fifo}) {
    SCOPED_TRACE(path);
    const Read r = readWithDebug(path);
    const std::string notFound = "file \"" + path + "\" not found";
    EXPECT_TRUE(r.snap.rows.empty());
    EXPECT_EQ(r.snap.status, notFound);
    EXPECT_EQ(r.debug, std::vector<std::string>{notFound});
  }
}

TEST(ScanLogRead, AReadErrorEndsTheRowsAndAFailedSizeShowsMinusOne) {
  // The text, then a read error on every further read; the stream cannot seek.
  testsupport::ScriptedStream src({"first\nsecond start at x\n"}, 1000);
  // This overload of readScanLog takes a stream that is already open, and the path serves only for
  // the status text here. The stream stays the caller's: it is still open afterwards, its error
  // flag can be asked for, and it is closed below.
  FILE* stream = src.open();
  ASSERT_NE(stream, nullptr);
  const ScanLogSnapshot snap = readScanLog(stream, "/var/scaning.log");
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);
  // The lines read before the error are kept. "second start at x" loses its first character to the
  // split, and as its line end falls inside the first segment, the second segment is empty and
  // leaves the bare "1 ".
  EXPECT_EQ(plain(snap.rows),
            (std::vector<std::string>{"0 first\n", "1 econd start at x\n", "1 "}));
  // The size cannot be found without seeking, and the failure is shown as -1 rather than turning
  // the whole reading into a not-found.
  EXPECT_EQ(snap.status, "size of /var/scaning.log : -1 bytes");
}

// Asks for the size at three positions: at the start, after one line, and at the end. Each time
// the next read must go on where the previous one stopped, or rows would be repeated or skipped.
TEST(ScanLogRead, FileSizeLeavesTheReadingPosition) {
  FILE* f = std::fopen(fixture("three-plain-lines.log").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(filesize(f), 130);
  EXPECT_EQ(std::ftell(f), 0);

  char line[128];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  const long pos = std::ftell(f);
  EXPECT_EQ(filesize(f), 130);
  EXPECT_EQ(std::ftell(f), pos);
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  // Comparing the text as well as the position shows that the buffered stream really delivers the
  // second line after the size was taken.
  EXPECT_STREQ(line, "[scan] 11778 V 27500 3/4: 18 services found\n");

  while (std::fgets(line, sizeof line, f)) {
  }
  EXPECT_EQ(filesize(f), 130);
  // Moving the position clears the end-of-file flag of a stream, so this reads once more: it gives
  // EOF only if the position was put back to the end of the file.
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
}

// No line here holds the marker, so row number, line number and index agree, and a row can be
// checked by its index alone: rows[500000] must begin with 500000.
TEST(ScanLogRead, AMillionLinesGiveAMillionRows) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "[scan] line " + std::to_string(i) + "\n";
  const std::string path = dir.write("scaning.log", text);
  const Read r = readWithDebug(path);
  const ScanLogSnapshot& snap = r.snap;
  ASSERT_EQ(snap.rows.size(), 1000000u);
  EXPECT_EQ(snap.rows.front(), "0 [scan] line 0\n");
  EXPECT_EQ(snap.rows[500000], "500000 [scan] line 500000\n");
  EXPECT_EQ(snap.rows.back(), "999999 [scan] line 999999\n");
  EXPECT_EQ(snap.status, sizeLine(path, static_cast<long>(text.size())));
}

// ---- the screen in-process, on a log of the test's own -------------------------------------

// Points the screen at another log than the device's for as long as it lives.
class ScreenLog {
 public:
  // ff_scan gets a pointer into m_path, not into the parameter, so it stays valid as long as this
  // object does. The object has to be made before the screen and must outlive it. The previous
  // pointer is saved for the destructor, which makes nested use unwind in the right order.
  explicit ScreenLog(std::string path) : m_path(std::move(path)), m_saved(ff_scan) {
    ff_scan = m_path.c_str();
  }
  ~ScreenLog() { ff_scan = m_saved; }
  // Copying is ruled out because a second object would also write the saved pointer back to
  // ff_scan, at a time of its own, while the first one is still in use.
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;

 private:
  std::string m_path;
  const char* m_saved;
};

// The widget is looked up by its type name and then cast. The result is null if the cast does not
// succeed, so callers check it before use.
eListBox<eListBoxEntryText>* listOf(eWidget& screen) {
  return dynamic_cast<eListBox<eListBoxEntryText>*>(
      toolkit::findByType(screen, "eListBox<eListBoxEntryText>"));
}

std::vector<std::string> entryTexts(const eListBox<eListBoxEntryText>& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.getCount(); ++i) texts.emplace_back(list.at(i)->getText());
  return texts;
}

// A log that the fixtures do not cover: lines of every length up to two reads, NUL bytes,
// markers near the ends of the segments and of the reads, enough rows to fill several of the
// list's text chunks.
std::string mixedLog() {
  // The generator starts from a fixed seed and wraps in unsigned arithmetic, so every run builds
  // the same text. Each call of next moves the seed on, so adding, removing or reordering a call
  // changes everything after it.
  std::string log;
  unsigned seed = 7;
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken. The result lies in 0 to below - 1, and below must not be 0.
    return (seed >> 8) % below;
  };
  for (int i = 0; i < 20000; ++i) {
    // About one line in seven may have up to 2099 characters, which is more than one read holds;
    // the others stay at 119 or less.
    const std::size_t length = next(7) == 0 ? next(2100) : next(120);
    std::string line(length, 'a');
    for (char& ch : line) ch = static_cast<char>('a' + next(26));
    // The marker has 8 characters, so its start may lie between 0 and length - 8, which is what
    // next(length - 7) gives. At length 8 that is next(1), always 0. A shorter line has to be
    // excluded first, or the bound would be 0 or wrap round.
    if (length >= 8 && next(10) == 0)
      line.replace(next(static_cast<unsigned>(length - 7)), 8, "start at");
    // The NUL goes in after the marker and may hit it, in which case the line holds no complete
    // marker from that replacement. An empty line is excluded because it has no position to
    // overwrite.
    if (length > 0 && next(50) == 0) line[next(static_cast<unsigned>(length))] = '\0';
    log += line;
    // About one line in 200 gets no line end and runs on into the next one, so a line of the log
    // can be longer than a single generated piece.
    if (next(200) != 0) log += '\n';
  }
  return log;
}

// The reading step serves as the reference here: its own results are fixed by the fixture cases
// above, so the screen only has to agree with it, also on the mixed log, for which no expected
// rows are written down.
TEST(ScanLogScreenRows, AreTheRowsOfTheReadingStep) {
  TempDir dir;
  std::vector<std::string> logs;
  for (const char* name : {"three-plain-lines.log", "marker-in-middle.log", "marker-line-100.log",
                           "marker-line-47.log", "marker-line-20.log", "marker-lookalikes.log",
                           "marker-at-line-start.log", "long-line.log", "line-of-1022.log",
                           "unterminated-last-line.log", "empty.log"})
    logs.push_back(fixture(name));
  logs.push_back(dir.write("mixed.log", mixedLog()));
  for (const std::string& path : logs) {
    SCOPED_TRACE(path);
    // This reading comes before the driver is made, so the single "close file" expected below
    // belongs to the screen's own reading.
    const ScanLogSnapshot snap = readScanLog(path.c_str());
    ScreenLog log(path);
    toolkit::Driver d;
    // The screen is never shown: its rows, selection and status are already checked after
    // construction. That is why the path must be switched before this line.
    eScanLogDialog screen;
    const eListBox<eListBoxEntryText>* list = listOf(screen);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entryTexts(*list), plain(snap.rows));
    // With rows the first one is selected; an empty list has no selection, which is -1.
    EXPECT_EQ(list->getCurrentIndex(), snap.rows.empty() ? -1 : 0);
    EXPECT_EQ(testsupport::describe(screen)["children"][2]["text"], snap.status);
    EXPECT_EQ(d.debug, std::vector<std::string>{"close file"});
  }
}

// ---- the deletion ----------------------------------------------------------------------

TEST(ScanLogDelete, OnlyTheFileShownIsDeleted) {
  const std::string content = "0 [scan] first\n1 [scan] second\n";
  using Change = void (*)(const TempDir& dir, const std::string& log);
  // Each case reads the log, changes something at its path, then asks for the deletion with the
  // file details from before the change. The file may go only if it is still the one that was
  // read, unchanged.
  const struct {
    const char* name;
    bool shown;     // the screen read a log
    Change change;  // what happens to it while the screen is open
    ScanLogDeletion::Outcome outcome;
    bool logLeft;
  } cases[] = {
      {"unchanged: deleted", true, [](const TempDir&, const std::string&) {},
       ScanLogDeletion::deleted, false},
      {"replaced by a copy of the same size and time: kept", true,
       [](const TempDir& dir, const std::string& log) {
         // Size and both times are carried over to the copy, to the nanosecond, so these cannot
         // tell the two apart. What remains different is that the renamed copy is another file on
         // the disk.
         struct stat st;
         ASSERT_EQ(::stat(log.c_str(), &st), 0);
         const std::string copy = dir.write("var/copy", readFile(log));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
         ASSERT_EQ(std::rename(copy.c_str(), log.c_str()), 0);
       },
       ScanLogDeletion::otherFile, true},
      {"written to since (the same file, larger): kept", true,
       [](const TempDir&, const std::string& log) {
         // Appending keeps the file itself and changes its size, here from 31 to 46 bytes.
         FILE* f = std::fopen(log.c_str(), "a");
         ASSERT_NE(f, nullptr);
         std::fputs("2 [scan] third\n", f);
         std::fclose(f);
       },
       ScanLogDeletion::otherFile, true},
      {"rewritten at the same size, later: kept", true,
       [](const TempDir&, const std::string& log) {
         struct stat st;
         ASSERT_EQ(::stat(log.c_str(), &st), 0);
         // Only the modification time moves, by one second. File, size and content stay as they
         // were, so the time alone has to be enough to keep the log.
         const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
       },
       ScanLogDeletion::otherFile, true},
      {"gone meanwhile: nothing to do", true,
       [](const TempDir&, const std::string& log) { ASSERT_EQ(::unlink(log.c_str()), 0); },
       ScanLogDeletion::gone, false},
      {"a folder in its place: kept", true,
       [](const TempDir& dir, const std::string& log) {
         // The file has to go first, since a folder cannot be made at a path that is taken.
         ASSERT_EQ(::unlink(log.c_str()), 0);
         dir.mkdir("var/scaning.log");
       },
       ScanLogDeletion::otherFile, true},
      {"none shown and none there: nothing to do", false, [](const TempDir&, const std::string&) {},
       ScanLogDeletion::gone, false},
      {"none shown, one there now: kept", false,
       [](const TempDir& dir, const std::string&) { dir.write("var/scaning.log", "new\n"); },
       ScanLogDeletion::otherFile, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir / "var/scaning.log";
    if (c.shown) dir.write("var/scaning.log", content);
    // The snapshot must be taken before the change, because snap.file is what deleteScanLog later
    // compares with the path. When nothing could be read, its read flag is false, and then
    // whatever is found at the path counts as another file.
    const ScanLogSnapshot snap = readWithDebug(log).snap;
    EXPECT_EQ(snap.file.read, c.shown);
    // A failed ASSERT inside one of these functions leaves only that function, not the test, so
    // the checks below still run and may report failures that follow from it.
    c.change(dir, log);
    const ScanLogDeletion d = deleteScanLog(log.c_str(), snap.file);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(testsupport::exists(log), c.logLeft);
  }
}

TEST(ScanLogDelete, ALinkToTheLogShownGoesAndTheFileStays) {
  TempDir dir;
  const std::string target = dir.write("data/scan.txt", "0 [scan] first\n");
  const std::string link = dir.symlink(target, "var/scaning.log");
  // The log is read through the link, so the file details in the snapshot have to match again when
  // the deletion is asked for by the link's path.
  const ScanLogSnapshot snap = readWithDebug(link).snap;
  ASSERT_TRUE(snap.file.read);
  EXPECT_EQ(deleteScanLog(link.c_str(), snap.file).outcome, ScanLogDeletion::deleted);
  struct stat st;
  // lstat looks at the link itself. A link that was left behind would be noticed even if its
  // target had gone.
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(readFile(target), "0 [scan] first\n");
}

// The notice of a log that is kept, and what the screen does after it.
struct Kept {
  nlohmann::json notice;
  int result;
  std::vector<std::pair<std::string, int>> waits;
};

// Runs the screen on log until its first wait, lets change act on the log there, then
// confirms the deletion and closes the notice and the screen.
Kept deleteAfter(const std::string& log, const std::function<void()>& change) {
  // Declared first and so destroyed last: the path stays valid until the screen and the driver are
  // gone.
  ScreenLog at(log);
  toolkit::Driver d;
  eScanLogDialog screen;
  Kept k;
  // The keys in order: red asks the question, the first ok says yes, the second ok closes the
  // notice, and exit leaves the screen that is still open.
  d.keys("red,ok,ok,exit");
  bool changed = false;
  d.onWait = [&](eWidget& w, int depth) {
    // The screen waits at depth 1 a second time after the notice is closed. Without the flag the
    // change would be made again there.
    if (depth == 1 && !changed) {
      change();
      changed = true;
    }
    // The current wait is already in d.waits when this is called. The waits are the screen, the
    // question and the notice, so a count of 3 at depth 2 picks the notice and not the question.
    if (depth == 2 && d.waits.size() == 3) k.notice = testsupport::describe(w);
  };
  screen.show();
  k.result = screen.exec();
  k.waits = d.waits;
  return k;
}

// The log is replaced between the reading and the yes. The newer one must survive with its
// content, the notice must say why, and the screen must stay open until its own exit key.
TEST(ScanLogScreen, ALogReplacedWhileShownIsKeptAndSaidSo) {
  const struct {
    const char* name;
    bool german;
    const char* afterPath;
    const char* caption;
  } cases[] = {
      {"English", false, " was not deleted: it is not the file shown here.", "Warning"},
      {"German", true, " wurde nicht gelöscht: Es ist nicht die hier gezeigte Datei.", "Warnung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.german) {
      ASSERT_TRUE(testsupport::useGermanCatalogue());
    }
    TempDir dir;
    const std::string log = dir.write("var/scaning.log", readFile(fixture("marker-in-middle.log")));
    const std::string newer = "0 [scan] a new scan\n";
    const Kept k = deleteAfter(log, [&] {
      const std::string next = dir.write("var/next.log", newer);
      ASSERT_EQ(std::rename(next.c_str(), log.c_str()), 0);
    });
    // The catalogue is shared by the whole process, so it is put back before the first check.
    // Later cases and tests then find the default language whatever the checks below give.
    if (c.german) testsupport::useDefaultCatalogue();

    EXPECT_EQ(k.notice.value("type", ""), "eMessageBox");
    EXPECT_EQ(k.notice.value("text", ""), log + c.afterPath);
    EXPECT_EQ(k.notice.value("caption", ""), c.caption);
    EXPECT_EQ(k.notice.value("flags", 0), eMessageBox::btOK | eMessageBox::iconWarning);
    // The question, the notice, then the screen again until its exit.
    const std::vector<std::pair<std::string, int>> waits{
        {kScreen, 1}, {"eMessageBox", 2}, {"eMessageBox", 2}, {kScreen, 1}};
    EXPECT_EQ(k.waits, waits);
    EXPECT_EQ(k.result, eWidget::resultExit);
    EXPECT_EQ(readFile(log), newer);
  }
}

// ---- the screen, in the device sandbox ---------------------------------------------------

// A box whose creator is our own (no notice before the menu), with the given scan log.
struct Box {
  TempDir dir;
  // This is the path on the test's side, inside the folder handed over as the device. The program
  // itself sees the same file as /var/scaning.log, which is why the texts checked below name that
  // path. The member dir must stay declared before log, which is built from it.
  std::string log = dir / "var/scaning.log";
  // A null content means a box without a log. The folder var is made in either case, so only the
  // file itself is missing then.
  explicit Box(const std::string* content) {
    dir.write(".version",
              readFile(std::string(EXTRAMENU_SOURCE_DIR) + "/devices/typical/.version"));
    dir.mkdir("var");
    if (content) dir.write("var/scaning.log", *content);
  }
  testsupport::HostRun run(const std::string& keys,
                           const std::map<std::string, std::string>& env = {},
                           std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"--device", dir.path(), "--keys", keys};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::runHost(args, env);
  }
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave only the helper. The loop form makes it one statement that takes a
// semicolon.
#define REQUIRE_SANDBOX()                                                      \
  do {                                                                         \
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox"; \
  } while (0)

// The waits, each as (window type, depth), and the windows themselves.
std::vector<std::pair<std::string, int>> waitTypes(const testsupport::HostRun& run) {
  // There is one entry for each wait, in the same order, so an index found in this list can be
  // used on run.waits() as well.
  std::vector<std::pair<std::string, int>> w;
  for (const auto& e : run.waits())
    w.emplace_back(e.at("window").value("type", ""), e.value("depth", 0));
  return w;
}

// The pointer leads into run.events, so the run has to be kept in a variable for as long as the
// window is used. The event kind is tested first because at("window") throws on an event without a
// window.
const nlohmann::json* firstWindow(const testsupport::HostRun& run, const std::string& type) {
  for (const auto& e : run.events)
    if (e.value("event", "") == "wait" && e.at("window").value("type", "") == type)
      return &e.at("window");
  return nullptr;
}

std::vector<std::string> entryTexts(const nlohmann::json& listbox) {
  std::vector<std::string> t;
  for (const auto& e : listbox.at("entries")) t.push_back(e.value("text", ""));
  return t;
}

void expectPlace(const nlohmann::json& w, int x, int y, int width, int height) {
  // A missing field reads as -1, which none of the expected places use, so it fails the check
  // instead of throwing.
  EXPECT_EQ(w.value("x", -1), x);
  EXPECT_EQ(w.value("y", -1), y);
  EXPECT_EQ(w.value("w", -1), width);
  EXPECT_EQ(w.value("h", -1), height);
}

// The rows of marker-in-middle.log, the same in both languages. Character 46 of the second line is
// the colon after 10, which therefore ends one row and begins the next.
const std::vector<std::string> kMiddleRows{"0 [scan] service list loaded: 1342 services\n",
                                           "1 scan] transponder scan start at 2026-12-18 10:",
                                           "1 :00:01 on 19.2E, 12 transponders queued\n",
                                           "2 [scan] finished: 27 new services, 0 removed\n"};

TEST(ScanLogScreen, LayoutFromTheClientHeightAndTheLineHeight) {
  REQUIRE_SANDBOX();
  const std::string log = readFile(fixture("marker-in-middle.log"));
  Box box(&log);
  // Both sizes must give the same places. Only the height of the status line follows the font
  // size.
  for (int fontsize : {20, 30}) {
    SCOPED_TRACE(fontsize);
    const auto run = box.run("3", {},
                             fontsize == 20 ? std::vector<std::string>{}
                                            : std::vector<std::string>{"--skin", "fontsize=30"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json* w = firstWindow(run, kScreen);
    ASSERT_NE(w, nullptr) << run.err;
    EXPECT_EQ((*w).at("text"), "Info");
    expectPlace(*w, 60, 63, 600, 470);

    const auto& children = (*w).at("children");
    ASSERT_EQ(children.size(), 3u);
    const auto& button = children.at(0);
    const auto& list = children.at(1);
    const auto& status = children.at(2);

    EXPECT_EQ(button.at("type"), "eButton");
    EXPECT_EQ(button.at("name"), "eButton");
    EXPECT_EQ(button.at("text"), "delete log");
    EXPECT_EQ(button.at("shortcut"), "red");
    expectPlace(button, 10, 420, 160, 40);

    EXPECT_EQ(list.at("type"), "eListBox<eListBoxEntryText>");
    EXPECT_EQ(list.at("name"), "eListBox");
    // The places fit together: the list ends at 5 + 410 = 415, five above the button at 420, and
    // the button ends at 460, ten above the window's height of 470.
    expectPlace(list, 5, 5, 590, 410);
    EXPECT_EQ(entryTexts(list), kMiddleRows);
    EXPECT_EQ(list.at("focus"), true);
    EXPECT_EQ(button.at("focus"), false);

    EXPECT_EQ(status.at("type"), "eLabel");
    EXPECT_EQ(status.at("name"), "eLabel");
    EXPECT_EQ(status.at("text"), "size of /var/scaning.log : 172 bytes");
    expectPlace(status, 180, 430, 600, fontsize);

    // The debug lines cover the whole run of the program, so the line is searched for instead of
    // comparing the full list.
    const auto debug = run.debug();
    EXPECT_NE(std::find(debug.begin(), debug.end(), "close file"), debug.end());
  }
}

TEST(ScanLogScreen, DeletionAfterTheConfirmationOnly) {
  REQUIRE_SANDBOX();
  // The number in a case name is the answer the question gives. Yes is preselected, so a plain ok
  // confirms, and right moves to no.
  struct Case {
    const char* name;
    const char* keys;
    bool deleted;
  } cases[] = {
      {"yes (4) deletes and closes", "3,red,ok", true},
      {"no (8) keeps the log and the screen", "3,red,right,ok", false},
      {"exit (-1) keeps the log and the screen", "3,red,exit", false},
      {"the menu's third entry by the arrows", "down,down,ok,red,ok", true},
  };
  const std::string log = readFile(fixture("marker-in-middle.log"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box box(&log);
    const auto run = box.run(c.keys);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::exists(box.log), !c.deleted);
    if (!c.deleted) {
      EXPECT_EQ(readFile(box.log), log);
    }

    const auto waits = run.waits();
    const auto types = waitTypes(run);
    // The question can wait more than once, as with right and then ok, so ask is its first wait
    // and after is the first wait that is no message box again. The two assertions below make the
    // indexes after and ask - 1 valid.
    std::size_t ask = 0;
    while (ask < types.size() && types[ask].first != "eMessageBox") ++ask;
    std::size_t after = ask;
    while (after < types.size() && types[after].first == "eMessageBox") ++after;
    ASSERT_LT(after, types.size());
    ASSERT_GE(ask, 1u);
    EXPECT_EQ(types[ask - 1], (std::pair<std::string, int>{kScreen, 2}));
    EXPECT_EQ(types[ask].second, 3);

    const auto& question = waits[ask].at("window");
    EXPECT_EQ(question.at("text"), "Delete /var/scaning.log ?");
    EXPECT_EQ(question.at("caption"), "Warning");
    // The value contains 4 and 8, the answers yes and no; the default of 4 is the yes.
    EXPECT_EQ(question.at("flags"), 76);
    EXPECT_EQ(question.at("default"), 4);

    if (c.deleted) {
      // The menu comes back at once.
      EXPECT_EQ(types[after], (std::pair<std::string, int>{"eExtraMenu", 1}));
    } else {
      // The screen waits again exactly as it was before the question.
      EXPECT_EQ(types[after], (std::pair<std::string, int>{kScreen, 2}));
      // The complete descriptions are compared, so rows, texts, places and focus must all be
      // unchanged by an answer other than yes.
      EXPECT_EQ(waits[after].at("window"), waits[ask - 1].at("window"));
    }
  }
}

TEST(ScanLogScreen, AMissingLogIsSaidSoAndItsDeletionJustCloses) {
  REQUIRE_SANDBOX();
  Box box(nullptr);
  const auto run = box.run("3,red,ok");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json* w = firstWindow(run, kScreen);
  ASSERT_NE(w, nullptr) << run.err;
  EXPECT_TRUE((*w).at("children").at(1).at("entries").empty());
  EXPECT_EQ((*w).at("children").at(2).at("text"), "file \"/var/scaning.log\" not found");
  const auto debug = run.debug();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "file \"/var/scaning.log\" not found"),
            debug.end());
  EXPECT_EQ(std::find(debug.begin(), debug.end(), "close file"), debug.end());

  // The question is asked as usual; yes brings the menu back without any other message.
  auto types = waitTypes(run);
  const std::vector<std::pair<std::string, int>> want{
      {"eExtraMenu", 1}, {kScreen, 2}, {"eMessageBox", 3}, {"eExtraMenu", 1}};
  ASSERT_GE(types.size(), want.size());
  // The run may wait further after the last key, so only the beginning is compared. The size is
  // asserted first so that this cuts the list and never fills it up with empty entries.
  types.resize(want.size());
  EXPECT_EQ(types, want);
}

// The windows waiting after the question, as (type, depth), and the first of them.
std::vector<std::pair<std::string, int>> waitsAfterTheQuestion(const testsupport::HostRun& run,
                                                               nlohmann::json* first) {
  const auto waits = run.waits();
  const auto types = waitTypes(run);
  // The first message box counts as the question, and everything after its wait is returned,
  // including a notice, which has the same type. Without any message box the result is empty. If
  // nothing follows the question, first keeps its value, so callers check the size before they use
  // it.
  std::size_t i = 0;
  while (i < types.size() && types[i].first != "eMessageBox") ++i;
  std::vector<std::pair<std::string, int>> after;
  for (std::size_t j = i + 1; j < types.size(); ++j) after.push_back(types[j]);
  if (first && i + 1 < waits.size()) *first = waits[i + 1].at("window");
  return after;
}

TEST(ScanLogScreen, AFolderAtTheLogsPathIsNotFoundAndNeverRemoved) {
  REQUIRE_SANDBOX();
  Box box(nullptr);
  box.dir.mkdir("var/scaning.log");
  const auto run = box.run("3,red,ok");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json* w = firstWindow(run, kScreen);
  ASSERT_NE(w, nullptr) << run.err;
  EXPECT_EQ((*w).at("children").at(2).at("text"), "file \"/var/scaning.log\" not found");
  struct stat st;
  // The folder is looked up from the test's side after the run, so this checks the disk and not
  // only what the screen says.
  ASSERT_EQ(::stat(box.log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // No log was shown: the yes says that what is there stays, and the screen stays too.
  nlohmann::json notice;
  const auto after = waitsAfterTheQuestion(run, &notice);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], (std::pair<std::string, int>{"eMessageBox", 3}));
  EXPECT_EQ(notice.value("text", ""),
            "/var/scaning.log was not deleted: it is not the file shown here.");
  EXPECT_EQ(after[1], (std::pair<std::string, int>{kScreen, 2}));
}

TEST(ScanLogScreen, ALogThatCannotBeDeletedIsSaidSoAndTheScreenStays) {
  REQUIRE_SANDBOX();
  const struct {
    const char* name;
    // An empty environment also marks the English case further down, where the complete text with
    // its reason is compared.
    std::map<std::string, std::string> env;
    std::string text;  // the notice's text up to the reason
    const char* caption;
  } cases[] = {
      {"English", {}, "Could not delete /var/scaning.log: ", "Warning"},
      {"German",
       {{"LANGUAGE", "de"}},
       "/var/scaning.log konnte nicht gelöscht werden: ",
       "Warnung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string image = dir / "typical";
    // The test takes rights away from a folder and tries to delete a file in it, so it works on a
    // copy of the device image and not on the image itself.
    ASSERT_TRUE(testsupport::copyDeviceImage("typical", image));
    const std::string var = image + "/var";
    const std::string log = var + "/scaning.log";
    const std::string before = readFile(log);
    // The folder stays writable for the copy's removal, whatever the test does.
    struct Writable {
      std::string folder;
      // Declared after dir and so run before its removal, and also when an ASSERT ends the test
      // early.
      ~Writable() { ::chmod(folder.c_str(), 0755); }
    } writable{var};
    // Removing a file needs the right to write to its folder, not to the file. Without that right
    // the deletion fails with EACCES while the log can still be read and shown.
    ASSERT_EQ(::chmod(var.c_str(), 0555), 0);

    const auto run = testsupport::runHost({"--device", image, "--keys", "3,red,ok,ok"}, c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(log), before);

    nlohmann::json notice;
    const auto after = waitsAfterTheQuestion(run, &notice);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], (std::pair<std::string, int>{"eMessageBox", 3}));
    const std::string text = notice.value("text", "");
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    EXPECT_GT(text.size(), c.text.size()) << "the reason";
    // The wording of the reason may depend on the language of the run, so in German it is only
    // required not to be empty.
    if (c.env.empty()) {
      EXPECT_EQ(text, c.text + std::strerror(EACCES));
    }
    EXPECT_EQ(notice.value("caption", ""), c.caption);
    EXPECT_EQ(notice.value("flags", 0), eMessageBox::btOK | eMessageBox::iconError);
    // The screen waits again, as it was before the question.
    EXPECT_EQ(after[1], (std::pair<std::string, int>{kScreen, 2}));
    const nlohmann::json* screen = firstWindow(run, kScreen);
    ASSERT_NE(screen, nullptr);
    const auto waits = run.waits();
    // The list after is the tail of waits, so waits.size() - after.size() is the index of the
    // notice and one more is the screen. With 6 waits, 3 of them after the question, that is 6 - 3
    // + 1 = 4.
    EXPECT_EQ(waits[waits.size() - after.size() + 1].at("window"), *screen);

    // One debug line says why.
    std::vector<std::string> said;
    for (const std::string& line : run.debug())
      if (line.rfind("could not delete ", 0) == 0) said.push_back(line);
    ASSERT_EQ(said.size(), 1u);
    const std::string why = "could not delete \"/var/scaning.log\": ";
    EXPECT_EQ(said[0].substr(0, why.size()), why);
    if (c.env.empty()) {
      EXPECT_EQ(said[0], why + std::strerror(EACCES));
    }
  }
}

TEST(ScanLogScreen, InGermanOnlyTheButtonTheQuestionAndTheCaptionChange) {
  REQUIRE_SANDBOX();
  const std::string log = readFile(fixture("marker-in-middle.log"));
  Box box(&log);
  // The answer is no, so both windows are seen in one run and the log is still there at the end.
  // The window title, the rows and the size line must be the same as in English.
  const auto run = box.run("3,red,right,ok", {{"LANGUAGE", "de"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json* w = firstWindow(run, kScreen);
  ASSERT_NE(w, nullptr) << run.err;
  EXPECT_EQ((*w).at("text"), "Info");
  EXPECT_EQ((*w).at("children").at(0).at("text"), "Protokoll löschen");
  EXPECT_EQ(entryTexts((*w).at("children").at(1)), kMiddleRows);
  EXPECT_EQ((*w).at("children").at(2).at("text"), "size of /var/scaning.log : 172 bytes");
  const nlohmann::json* q = firstWindow(run, "eMessageBox");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ((*q).at("text"), "/var/scaning.log löschen?");
  EXPECT_EQ((*q).at("caption"), "Warnung");
  EXPECT_TRUE(testsupport::exists(box.log));
}

}  // namespace
