// The process list: its reading step on fixture files, the screen and its kill driven
// in-process, and the screen in the device sandbox.
#include "ps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

// Sleeper hands this to posix_spawnp, so that the child process starts with the environment of the
// tests.
extern char** environ;

using nlohmann::json;
using testsupport::dataPath;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Serves both as the name that findByType looks up and as the "type" that a described widget
// reports, so the in-process tests and the sandbox test compare with one spelling.
const std::string kList = "eListBox<eListBoxEntryText>";

// Takes a bare file name: "empty.txt" becomes the data path of "ps/empty.txt". A name without a
// file is allowed, and one case of the reading tests depends on that.
std::string fixture(const std::string& name) { return dataPath("ps/" + name); }

using Rows = std::vector<std::pair<std::string, std::string>>;  // text, pid text

// Turns the rows into pairs that gtest can compare and print. The header is left out, so a test
// that cares about it has to compare it separately.
Rows plain(const PsListing& listing) {
  Rows rows;
  for (const PsRow& r : listing.rows) rows.emplace_back(r.text, r.pid);
  return rows;
}

// Each key name ends with a comma, so the result can be put straight before further keys: downs(2)
// + "ok" is "down,down,ok", and downs(0) is empty, which leaves the first row selected.
std::string downs(std::size_t n) {
  std::string k;
  for (std::size_t i = 0; i < n; ++i) k += "down,";
  return k;
}

// ---- the reading step --------------------------------------------------------------------

TEST(PsRead, HeaderAndRowsOfFixtures) {
  // In the expected rows, "0" stands for "no number seen yet" as well as for a real 0, and ""
  // stands for a number that does not fit an int. Both are carried to following lines without a
  // number, so the order of the rows within a fixture matters.
  struct Case {
    const char* name;
    const char* file;
    std::string header;
    Rows rows;
  } cases[] = {
      {"a header and three process lines, each kept whole",
       "header-and-three-lines.txt",
       "  PID USER       VSZ STAT COMMAND\n",
       {{"    1 root      1560 S    init\n", "1"},
        {"  212 root      1200 S    /sbin/syslogd -n\n", "212"},
        {" 1033 root      2876 R    ps\n", "1033"}}},
      {"a header that begins with a number is no row and keys nothing",
       "header-begins-with-number.txt",
       "1 PID USER COMMAND\n",
       {{"no pid in the first row\n", "0"}, {"    7 root telnetd\n", "7"}}},
      {"blanks and tabs before the pid, a sign, minus zero and leading zeros",
       "blanks-signs-and-zeros.txt",
       "PID CMD\n",
       {{"    1 init\n", "1"},
        {"\t 23 tab-and-blanks\n", "23"},
        {"+31 signed\n", "31"},
        {"-0 minus-zero\n", "0"},
        {"007 leading-zeros\n", "7"}}},
      {"a line without a number (or with a lone sign) keeps the pid of the line before",
       "line-without-number-carries-pid.txt",
       "  PID USER COMMAND\n",
       {{"   12 root scand\n", "12"},
        {"no pid here\n", "12"},
        {"   -  a lone sign\n", "12"},
        {"   13 root next\n", "13"}}},
      {"a first row without a number is keyed 0",
       "first-row-without-number.txt",
       "  PID USER COMMAND\n",
       {{"first row without a pid\n", "0"}, {"    5 root sh\n", "5"}}},
      {"numbers beyond the range of an int key no pid, and never wrap",
       "numbers-beyond-pid-range.txt",
       "PID COMMAND\n",
       {{"4294967297 wraps-to-init\n", ""},
        {"carried from the line beyond range\n", ""},
        {"2147483647 largest\n", "2147483647"},
        {"2147483648 one-past\n", ""},
        {"-1 every-process\n", "-1"},
        {"-2147483648 smallest\n", "-2147483648"},
        {"-2147483649 one-below\n", ""},
        {"99999999999999999999999999 very-long\n", ""},
        {"    8 back-in-range\n", "8"}}},
      {"pids of nine digits and of ten",
       "nine-and-ten-digit-pids.txt",
       "  PID USER COMMAND\n",
       {{"999999999 root nine-digits\n", "999999999"},
        {"1000000000 root ten-digits\n", "1000000000"},
        {"  100000000 root nine-digits-padded\n", "100000000"}}},
      {"a NUL byte is kept, and so is a last line without a line end",
       "nul-byte-and-no-final-newline.txt",
       "  PID USER COMMAND\n",
       {{std::string("   42 root na\0me\n", 17), "42"},
        {"   43 root last line without a line end", "43"}}},
      {"an empty output: no header, no rows", "empty.txt", "", {}},
      {"a missing output: no header, no rows", "no-such-file.txt", "", {}},
  };
  // Goes through the overload that takes a path. A file that cannot be opened has to give the same
  // empty listing as an empty file, not an exception.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PsListing listing = readPsListing(fixture(c.file).c_str());
    EXPECT_EQ(listing.header, c.header);
    EXPECT_EQ(plain(listing), c.rows);
  }
}

TEST(PsRead, LineLongerThanOneReadMakesRowsOfItsChunksKeyedWithItsPid) {
  const std::string all = readFile(fixture("line-longer-than-one-read.txt"));
  // Index of the first byte after the header line. The next line cuts out the second line with its
  // line end included, since the rows keep theirs.
  const std::size_t headerEnd = all.find('\n') + 1;
  const std::string longLine = all.substr(headerEnd, all.find('\n', headerEnd) + 1 - headerEnd);
  // These checks are on the fixture, not on the code under test: more than 1022 bytes and at most
  // 2044 mean that the line fills exactly two chunks, which is what the expected rows below
  // assume.
  ASSERT_GT(longLine.size(), 1022u);
  ASSERT_LE(longLine.size(), 2 * 1022u);
  // The rest of the line begins with digits: they are part of a command, not a pid.
  ASSERT_EQ(longLine.substr(1022, 5), "0197,");

  const PsListing listing = readPsListing(fixture("line-longer-than-one-read.txt").c_str());
  // Both chunks become rows of their own, and the second takes over 77 although it begins with
  // "0197". A reader that scanned every chunk for a number would key it 197.
  EXPECT_EQ(plain(listing), (Rows{{longLine.substr(0, 1022), "77"},
                                  {longLine.substr(1022), "77"},
                                  {"   78 root after\n", "78"}}));
}

TEST(PsRead, ReadErrorsEndTheReadingAndInterruptedReadsAreMadeAgain) {
  // Each "" is a failed read, with the case's error.
  const struct {
    const char* name;
    // What the successive reads of the stream deliver. A piece need not end at a line end, which
    // is how the cases place an error in the middle of a line.
    std::vector<std::string> pieces;
    // EIO has to end the reading, while EINTR has to be retried without losing the bytes of the
    // line read so far.
    int error;
    Rows rows;
  } cases[] = {
      {"a read error ends the reading",
       {"  PID CMD\n    3 first\n", "", "    4 after\n"},
       EIO,
       {{"    3 first\n", "3"}}},
      {"a read error drops the line that it cuts short",
       {"  PID CMD\n    3 first\n    4 af", "", "ter\n"},
       EIO,
       {{"    3 first\n", "3"}}},
      {"a read that a signal interrupted is made again",
       {"  PID CMD\n    3 first\n", "", "    4 after\n"},
       EINTR,
       {{"    3 first\n", "3"}, {"    4 after\n", "4"}}},
      {"a line that a signal cuts in two stays whole",
       {"  PID CMD\n    3 fi", "", "rst\n    4 after\n"},
       EINTR,
       {{"    3 first\n", "3"}, {"    4 after\n", "4"}}},
      {"signals before the header and twice in a row",
       {"", "  PID CMD\n", "", "", "    5 x\n"},
       EINTR,
       {{"    5 x\n", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since reading uses the script up.
    testsupport::ScriptedStream script(c.pieces, 0, c.error);
    std::FILE* stream = script.open();
    ASSERT_NE(stream, nullptr);
    const PsListing listing = readPsListing(stream);
    // After EINTR the stream's error flag has to be clear again at the end, whereas after EIO it
    // stays set, so a caller can still tell a listing cut short from a complete one.
    EXPECT_EQ(std::ferror(stream) != 0, c.error != EINTR);
    // The overload that takes a stream leaves it open: the test still asks for ferror after the
    // reading and closes the stream itself.
    std::fclose(stream);
    EXPECT_EQ(listing.header, "  PID CMD\n");
    EXPECT_EQ(plain(listing), c.rows);
  }
}

TEST(PsRead, NullStreamGivesNothing) {
  // The cast picks the overload for streams; a bare nullptr would fit the one for paths equally
  // well and not compile.
  const PsListing listing = readPsListing(static_cast<std::FILE*>(nullptr));
  EXPECT_TRUE(listing.header.empty());
  EXPECT_TRUE(listing.rows.empty());
}

TEST(PsRead, PidsAtTheEdgesOfTheirDigitsAndOfTheRead) {
  // Two bytes short of the 1022 that one read takes. With "1234 cut" behind the blanks, the first
  // chunk ends after "12", which becomes the pid, and "34 cut" is a continuation that keeps 12.
  // With " -" behind them, the chunk ends in a lone sign, and the 44 that follows is not joined to
  // it.
  const std::string blanks(1020, ' ');
  const struct {
    const char* name;
    std::string listing;
    Rows rows;
  } cases[] = {
      {"nine digits, the most taken as they stand, and ten, still within an int",
       "PID\n999999999 nine\n1000000000 ten\n2147483647\n",
       {{"999999999 nine\n", "999999999"},
        {"1000000000 ten\n", "1000000000"},
        {"2147483647\n", "2147483647"}}},
      {"a pid of 0, a pid of zeros and a zero before a pid",
       "PID\n0 zero\n000 zeros\n   0042 padded\n",
       {{"0 zero\n", "0"}, {"000 zeros\n", "0"}, {"   0042 padded\n", "42"}}},
      {"a pid that ends the listing, without a line end or anything after it",
       "PID\n    9 nine\n   77",
       {{"    9 nine\n", "9"}, {"   77", "77"}}},
      {"a line that holds only blanks before a pid keeps the pid of the line before",
       "PID\n    5 five\n      \n   \t\n",
       {{"    5 five\n", "5"}, {"      \n", "5"}, {"   \t\n", "5"}}},
      {"a pid cut by the end of a read: the digits of the first chunk are the pid",
       "PID\n" + blanks + "1234 cut\n    6 six\n",
       {{blanks + "12", "12"}, {"34 cut\n", "12"}, {"    6 six\n", "6"}}},
      {"blanks and a sign that fill a read: the next chunk's digits are no pid",
       "PID\n    3 three\n" + blanks + " -" + "44 rest\n",
       {{"    3 three\n", "3"}, {blanks + " -", "3"}, {"44 rest\n", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // write gives back the path of the new file, and the temporary string lives until the call has
    // returned, so the pointer stays valid for the whole reading.
    const PsListing listing = readPsListing(dir.write("ps.out", c.listing).c_str());
    EXPECT_EQ(listing.header, "PID\n");
    EXPECT_EQ(plain(listing), c.rows);
  }
}

// ---- a long listing ------------------------------------------------------------------------

// A listing of some 1.5 MB, many reads' worth: BusyBox-like lines, and now and then a line
// longer than one read whose second chunk begins with digits, a line without a number, a tab
// before the pid, a number beyond the range of an int, a NUL byte; no line end at the end.
std::string longListing() {
  std::string text = "  PID USER       VSZ STAT COMMAND\n";
  // A fixed seed makes the listing the same on every call and every run, so a failure can be
  // repeated. The arithmetic is on unsigned, where overflow wraps and is well defined.
  unsigned seed = 2026;
  // Stops at the first line that takes the text to 1536000 bytes or beyond; i counts lines, not
  // bytes, and also supplies the numbers in them.
  for (int i = 0; text.size() < 1500 * 1024; ++i) {
    seed = seed * 1103515245u + 12345u;
    char line[96];
    std::snprintf(line, sizeof line, "%5d root     %6d S    /usr/bin/service%d -d\n", i + 100,
                  1000 + i % 9000, i % 97);
    // Takes the higher bits of the seed, because the low bits of such a generator repeat after a
    // few steps. Five of the 64 values give an unusual line and the other 59 the ordinary one.
    switch ((seed >> 16) % 64) {
      case 0:
        text += std::to_string(i + 100) + " " + std::string(1021, 'x') + "4711 y\n";
        break;
      case 1:
        text += "no pid on this line\n";
        break;
      case 2:
        text += "\t " + std::to_string(i) + " tabbed\n";
        break;
      case 3:
        // 4294967297 is 2^32 + 1, so a reader that cut it down to 32 bits would key this line with
        // pid 1.
        text += "4294967297 beyond\n";
        break;
      case 4:
        text += std::string("   42 na\0me\n", 13);
        break;
      default:
        text += line;
    }
  }
  // Has no line end, so the reader must also hand over a last line that is closed by the end of
  // the input alone.
  return text + "   77 last line without a line end";
}

// The header and the rows of listing as fgets with 1023 bytes reads them, each keyed as "%d"
// scans the line it begins (see PsRow).
std::pair<std::string, Rows> expectedListing(const std::string& listing) {
  // First the text is cut as fgets would cut it, then the chunks are keyed. fgets with 1023 bytes
  // keeps one for the terminating NUL, hence at most 1022 per chunk.
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < listing.size();) {
    const std::size_t lineEnd = listing.find('\n', at);
    // The chunk runs up to and including the line end, or to the end of the text where there is
    // none, but no further than 1022 bytes. A line of 1500 bytes gives chunks of 1022 and 478. The
    // length is at least 1, so the loop moves on.
    const std::size_t length = std::min<std::size_t>(
        1022, (lineEnd == std::string::npos ? listing.size() : lineEnd + 1) - at);
    chunks.push_back(listing.substr(at, length));
    at += length;
  }
  // An empty listing has no first chunk to serve as header, and chunks[0] below would be out of
  // bounds.
  if (chunks.empty()) return {};
  Rows rows;
  // Lives outside the loop, because a chunk without a number of its own keeps the pid of the chunk
  // before it.
  std::string pid = "0";
  // If the header itself is longer than one chunk, the next chunk continues it and may not be
  // scanned for a pid.
  bool lineStart = chunks[0].back() == '\n';
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if (lineStart) {
      const char* from = chunks[i].c_str();
      char* end = nullptr;
      // strtoll sets errno on overflow but does not reset it on success, so an ERANGE left from an
      // earlier line would otherwise empty the pids of valid ones.
      errno = 0;
      const long long value = std::strtoll(from, &end, 10);
      // Where no digits were found, strtoll leaves end at from, also after a lone sign, and the
      // old pid stays. A number outside int gives "": 2147483648 fits a long long but fails the
      // INT_MAX test, and a number of 26 digits is caught by ERANGE.
      if (end != from)
        pid = errno == ERANGE || value < INT_MIN || value > INT_MAX ? "" : std::to_string(value);
    }
    // Set for the next round, after this chunk has been keyed: a chunk that does not end in a line
    // end makes the next one a continuation.
    lineStart = chunks[i].back() == '\n';
    rows.emplace_back(chunks[i], pid);
  }
  return {chunks[0], rows};
}

// Where got first differs from want ("" where it does not): a long listing is not printed whole.
std::string firstDifference(const Rows& got, const Rows& want) {
  // Compares up to the shorter length; missing or extra rows at the end are caught by the size
  // check after the loop. The texts are dumped as JSON so that line ends and NUL bytes show up as
  // escapes in the message.
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i])
      return "row " + std::to_string(i) + ": " + json(got[i].first).dump() + " keyed " +
             json(got[i].second).dump() + ", not " + json(want[i].first).dump() + " keyed " +
             json(want[i].second).dump();
  }
  if (got.size() != want.size())
    return std::to_string(got.size()) + " rows, not " + std::to_string(want.size());
  return "";
}

// text in pieces of uneven sizes.
std::vector<std::string> unevenPieces(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
    // Sizes run from 1 to 12000: k = 0 gives 1, k = 1 gives 7920, k = 2 gives 3839. The + 1
    // matters twice: a size of 0 would stall the loop, and an empty piece means a failed read to
    // ScriptedStream. substr shortens the last piece to what is left.
    const std::size_t n = k * 7919 % 12000 + 1;
    pieces.push_back(text.substr(at, n));
    at += n;
  }
  return pieces;
}

// The read end of a pipe that a child process writes pieces to, one write each, and then ends;
// pclose-like, the child is waited for when this is destroyed.
class PipeWriter {
 public:
  explicit PipeWriter(const std::vector<std::string>& pieces) {
    int fds[2];
    // On failure the members keep their defaults, so stream() is null and the destructor has
    // nothing to do. O_CLOEXEC keeps both ends out of programs started later by the tests.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      ::close(fds[0]);
      for (const std::string& piece : pieces) {
        // A write to a pipe may take less than it was given, so the rest is written again from at.
        for (std::size_t at = 0; at < piece.size();) {
          const ssize_t n = ::write(fds[1], piece.data() + at, piece.size() - at);
          // _exit ends the child without running the parent's exit handlers or flushing its copies
          // of the stdio buffers, either of which would repeat output or clean-up that belongs to
          // the parent.
          if (n <= 0) ::_exit(1);
          at += static_cast<std::size_t>(n);
        }
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now. While it stayed open, the reader would
    // wait for more data after the child had ended and never see the end of the listing.
    if (m_child < 0) {
      ::close(fds[0]);
      return;
    }
    m_stream = ::fdopen(fds[0], "r");
    // Once fdopen has succeeded, the stream owns the descriptor and fclose closes it; only on
    // failure must it be closed by hand.
    if (!m_stream) ::close(fds[0]);
  }
  ~PipeWriter() {
    // The order matters where a test stops reading early: the child may be blocked on a full pipe,
    // and only closing the read end makes its write fail. Waiting first could then hang for good.
    if (m_stream) std::fclose(m_stream);
    if (m_child > 0) ::waitpid(m_child, nullptr, 0);
  }
  // A copy would close the same stream and wait for the same child a second time.
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // The read end; null where no pipe or child could be made.
  std::FILE* stream() const { return m_stream; }

 private:
  // Stays -1 until fork has run, so the destructor's test for > 0 covers a failed pipe and a
  // failed fork alike.
  pid_t m_child = -1;
  std::FILE* m_stream = nullptr;
};

TEST(PsReadLong, ALongListingGivesTheRowsOfFgetsWhereverItComesFrom) {
  const std::string listing = longListing();
  const auto [header, rows] = expectedListing(listing);
  // Guards the generator: with a short listing the comparisons below would pass without crossing
  // many read boundaries.
  ASSERT_GT(rows.size(), 25000u);

  {
    SCOPED_TRACE("a file");
    TempDir dir;
    const PsListing got = readPsListing(dir.write("ps.out", listing).c_str());
    EXPECT_EQ(got.header, header);
    EXPECT_EQ(firstDifference(plain(got), rows), "");
  }
  {
    SCOPED_TRACE("a pipe that a process writes in uneven pieces");
    PipeWriter writer(unevenPieces(listing));
    // Fails here if the pipe or the child could not be made. Without this, the null stream would
    // give an empty listing and a misleading difference.
    ASSERT_NE(writer.stream(), nullptr);
    const PsListing got = readPsListing(writer.stream());
    EXPECT_FALSE(std::ferror(writer.stream()));
    EXPECT_EQ(got.header, header);
    EXPECT_EQ(firstDifference(plain(got), rows), "");
  }
  {
    SCOPED_TRACE("a signal between every two pieces");
    std::vector<std::string> pieces;
    for (const std::string& piece : unevenPieces(listing)) {
      pieces.push_back(piece);
      // The empty piece is the failed read. One also follows the last piece, so the reader has to
      // retry there too and then meet the real end of the input.
      pieces.emplace_back();
    }
    testsupport::ScriptedStream script(pieces, 0, EINTR);
    std::FILE* stream = script.open();
    ASSERT_NE(stream, nullptr);
    const PsListing got = readPsListing(stream);
    EXPECT_FALSE(std::ferror(stream));
    std::fclose(stream);
    EXPECT_EQ(got.header, header);
    EXPECT_EQ(firstDifference(plain(got), rows), "");
  }
}

TEST(PsReadLong, AReadErrorFarIntoTheListingEndsItThere) {
  const std::string listing = longListing();
  const std::vector<std::string> pieces = unevenPieces(listing);
  // The error comes after some 600 KiB, far into the listing.
  std::string before;
  // Counts the pieces that went into before, and so marks the place where the failing read is put
  // in below.
  std::size_t k = 0;
  while (before.size() < 600 * 1024) before += pieces[k++];
  // The expected rows come from the text before the error alone. Its last chunk may be incomplete,
  // which the next step corrects; a chunk that already holds 1022 bytes was a finished read and
  // stays.
  auto [header, rows] = expectedListing(before);
  // The chunk that the error cut short is dropped, as with fgets.
  if (rows.back().first.back() != '\n' && rows.back().first.size() < 1022) rows.pop_back();

  // Same pieces, with one empty piece after the first k. The rest of the listing stays behind the
  // error, so a reader that carried on would show itself through extra rows.
  std::vector<std::string> failing(pieces.begin(), pieces.begin() + static_cast<long>(k));
  failing.emplace_back();
  failing.insert(failing.end(), pieces.begin() + static_cast<long>(k), pieces.end());
  testsupport::ScriptedStream script(failing, 0, EIO);
  std::FILE* stream = script.open();
  ASSERT_NE(stream, nullptr);
  const PsListing got = readPsListing(stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);
  // The error was really reached, and met once.
  EXPECT_EQ(script.failures(), 1);
  EXPECT_EQ(got.header, header);
  EXPECT_EQ(firstDifference(plain(got), rows), "");
}

// ---- what may be killed, and the question ------------------------------------------------

TEST(PsKill, OnlyPositivePidsInRangeAreKillable) {
  // Digits alone do not suffice: the text must be the plain decimal form of 1 to 2147483647. This
  // matters because kill gives 0 and negative numbers wider meanings: 0 signals the caller's whole
  // process group, and -1 every process it has permission to signal.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},           {"42", true},           {"2147483647", true},
      {"0", false},          {"-1", false},          {"", false},
      {"2147483648", false}, {"9999999999", false},  {"01", false},
      {"+5", false},         {" 5", false},          {"5 ", false},
      {"5;reboot", false},   {"12345678901", false},
  };
  for (const auto& [pid, killable] : cases) EXPECT_EQ(isKillablePid(pid), killable) << pid;
}

TEST(PsKill, QuestionTakesThePidIntoItsOneSlot) {
  const struct {
    // Stands for what a translation catalogue might deliver, hence the null and the malformed
    // ones. Accepted is a text with exactly one %s, in which %% counts as a plain percent sign; a
    // lone % at the end is refused as well.
    const char* format;
    const char* want;
  } cases[] = {
      {"Kill %s pid?", "Kill 123 pid?"},
      {"Prozess %s beenden?", "Prozess 123 beenden?"},
      {"100%% sure: %s?", "100% sure: 123?"},
      // Translations that a printf would misread fall back to the question itself.
      {"Kill %d pid?", "Kill 123 pid?"},
      {"%s %s", "Kill 123 pid?"},
      {"Kill %n pid?", "Kill 123 pid?"},
      {"Kill pid?", "Kill 123 pid?"},
      {"Kill %s pid? 100%", "Kill 123 pid?"},
      {nullptr, "Kill 123 pid?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(killQuestion(c.format, "123"), c.want) << (c.format ? c.format : "(null)");
}

// ---- the screen in-process ---------------------------------------------------------------

// Sets the skin's line height for one test and puts the previous one back.
class Fontsize {
 public:
  // The member initializer runs before the body, so the old value is read before the new one is
  // set. An object of this class has to be made before the dialog whose layout it is meant to
  // influence.
  explicit Fontsize(int value) : m_saved(eSkin::getActive()->queryValue("fontsize", 20)) {
    eSkin::getActive()->setValue("fontsize", std::to_string(value));
  }
  ~Fontsize() { eSkin::getActive()->setValue("fontsize", std::to_string(m_saved)); }
  Fontsize(const Fontsize&) = delete;
  Fontsize& operator=(const Fontsize&) = delete;

 private:
  int m_saved;
};

// Runs a test with ps on PATH replaced by a script that prints a fixture.
class PsScreen : public ::testing::Test {
 protected:
  // Call this before making an ePsDialog, whose constructor already runs ps and fills the list.
  // The script replaces an earlier one in the same folder, so a test may switch fixtures as often
  // as it likes.
  void usePs(const std::string& fixtureName) {
    m_bin.write("bin/ps", "#!/bin/sh\nexec cat '" + fixture(fixtureName) + "'\n", 0755);
    const char* path = std::getenv("PATH");
    // Saved on the first call only. A second call would otherwise take the PATH already changed
    // for the original, and TearDown would then leave the test folder on it.
    if (!m_savedPath) m_savedPath = std::string(path ? path : "");
    // The folder goes in front so that its ps is found first, while the old PATH behind it still
    // supplies the cat that the script runs.
    setenv("PATH", (m_bin / "bin:" + *m_savedPath).c_str(), 1);
  }
  // The environment belongs to the whole test process, so without this later tests would look for
  // ps in a folder that is gone.
  void TearDown() override {
    if (m_savedPath) setenv("PATH", m_savedPath->c_str(), 1);
  }

 private:
  TempDir m_bin;
  std::optional<std::string> m_savedPath;
};

eListBox<eListBoxEntryText>* listOf(ePsDialog& dlg) {
  // The static_cast relies on the lookup by the full type name, which includes the entry type.
  // Callers check the result for null before using it.
  return static_cast<eListBox<eListBoxEntryText>*>(toolkit::findByType(dlg, kList));
}

TEST_F(PsScreen, WidgetTreeAndGeometryFollowTheLineHeight) {
  usePs("header-and-three-lines.txt");
  for (const int fontsize : {20, 30}) {
    SCOPED_TRACE(fontsize);
    // Declared before the driver and the dialog, and so destroyed after them: the dialog lives its
    // whole life with one line height.
    Fontsize skin(fontsize);
    // The driver has to exist before the dialog, because it collects the debug message that the
    // constructor writes.
    toolkit::Driver d;
    ePsDialog dlg;
    const json w = testsupport::describe(dlg);
    EXPECT_EQ(w["type"], "ePsDialog");
    EXPECT_EQ(w["text"], "Info");
    // With these numbers the window is centred in a picture of 720 by 576: 110 + 500 + 110 and 63
    // + 450 + 63.
    EXPECT_EQ(w["x"], 110);
    EXPECT_EQ(w["y"], 63);
    EXPECT_EQ(w["w"], 500);
    EXPECT_EQ(w["h"], 450);
    ASSERT_EQ(w["children"].size(), 2u);

    const json& list = w["children"][0];
    EXPECT_EQ(list["type"], kList);
    EXPECT_EQ(list["name"], "eListBox");
    EXPECT_EQ(list["x"], 5);
    // The header starts at 5 and is one line high, so the list begins 5 below its lower edge: at
    // 30 for a line height of 20, at 40 for 30. Its own height stays at 410.
    EXPECT_EQ(list["y"], fontsize + 10);
    EXPECT_EQ(list["w"], 490);
    EXPECT_EQ(list["h"], 410);
    EXPECT_EQ(list["focus"], true);
    std::vector<std::string> texts;
    for (const auto& e : list["entries"]) texts.push_back(e["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"    1 root      1560 S    init\n",
                                               "  212 root      1200 S    /sbin/syslogd -n\n",
                                               " 1033 root      2876 R    ps\n"}));
    EXPECT_EQ(list["current"], 0);

    const json& header = w["children"][1];
    EXPECT_EQ(header["type"], "eLabel");
    EXPECT_EQ(header["name"], "eLabel");
    EXPECT_EQ(header["text"], "  PID USER       VSZ STAT COMMAND\n");
    EXPECT_EQ(header["x"], 5);
    EXPECT_EQ(header["y"], 5);
    EXPECT_EQ(header["w"], 500);
    EXPECT_EQ(header["h"], fontsize);

    eListBox<eListBoxEntryText>* lb = listOf(dlg);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(dlg.getFocus(), lb);
    // Without wrapping, moving down from the last row does not jump to the first.
    EXPECT_TRUE(lb->getFlags() & eListBoxBase::flagNoWrap);
    EXPECT_EQ(lb->getItemHeight(), fontsize);
    // Each entry's key is its own pid text.
    const char* pids[] = {"1", "212", "1033"};
    ASSERT_EQ(lb->getCount(), 3);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(lb->at(i)->getKey(), nullptr);
      EXPECT_EQ(entryPid(*lb->at(i)), pids[i]);
    }
    // Compares the whole log, so an additional message would fail too. The dialog has not been
    // shown yet, which puts the reading of ps in its constructor.
    EXPECT_EQ(d.debug, std::vector<std::string>{"[write ps info]"});
  }
}

TEST_F(PsScreen, EntriesHoldTheRowsAndPidsOfTheReadingStep) {
  // Plain positive pids and every other kind, keyed in two ways, read back alike.
  for (const char* file :
       {"header-and-three-lines.txt", "header-begins-with-number.txt", "blanks-signs-and-zeros.txt",
        "line-without-number-carries-pid.txt", "first-row-without-number.txt",
        "numbers-beyond-pid-range.txt", "nul-byte-and-no-final-newline.txt",
        "line-longer-than-one-read.txt", "unkillable-rows.txt", "nine-and-ten-digit-pids.txt"}) {
    SCOPED_TRACE(file);
    usePs(file);
    toolkit::Driver d;
    ePsDialog dlg;
    eListBox<eListBoxEntryText>* lb = listOf(dlg);
    ASSERT_NE(lb, nullptr);
    Rows shown;
    for (int i = 0; i < lb->getCount(); ++i) {
      ASSERT_NE(lb->at(i)->getKey(), nullptr);
      shown.emplace_back(std::string(lb->at(i)->getText()), entryPid(*lb->at(i)));
    }
    // The two sides take different ways to the same fixture: the screen through the script and its
    // own list entries, the expected rows straight from the file.
    EXPECT_EQ(shown, plain(readPsListing(fixture(file).c_str())));
  }
}

TEST_F(PsScreen, EmptyOutputGivesEmptyHeaderAndListAndOkClosesThroughReject) {
  usePs("empty.txt");
  toolkit::Driver d;
  ePsDialog dlg;
  eListBox<eListBoxEntryText>* lb = listOf(dlg);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->getCount(), 0);
  EXPECT_EQ(testsupport::describe(dlg)["children"][1]["text"], "");
  // Keys are queued before exec, which takes them one by one as the dialog waits.
  d.keys("ok");
  dlg.show();
  EXPECT_EQ(dlg.exec(), eWidget::resultReject);
  // One wait for the list itself; a question would have added a second.
  EXPECT_EQ(d.waits.size(), 1u) << "nothing was asked";
  EXPECT_EQ(d.debug, std::vector<std::string>{"[write ps info]"});
}

TEST_F(PsScreen, RowsWithoutAPositivePidAskNothingAndKillNothing) {
  usePs("unkillable-rows.txt");
  toolkit::Driver d;
  ePsDialog dlg;
  eListBox<eListBoxEntryText>* lb = listOf(dlg);
  ASSERT_NE(lb, nullptr);
  // Pins the size of the fixture, so that the loop below cannot pass by walking over fewer rows.
  ASSERT_EQ(lb->getCount(), 5);
  // ok on every row in turn; a question would be a fault, and is never answered.
  std::string keys;
  // For five rows this gives "ok,down,ok,down,ok,down,ok,down,ok", nine keys in all.
  for (int i = 0; i < lb->getCount(); ++i) keys += (i ? ",down,ok" : "ok");
  d.keys(keys);
  int listWaits = 0;
  d.onWait = [&](eWidget& w, int depth) {
    // Depth 1 is the process list, and anything deeper is a window opened on top of it. Throwing
    // leaves exec at once, so no queued key can reach the question and confirm a kill.
    if (depth != 1) throw std::runtime_error("asked about " + toolkit::typeName(w));
    ++listWaits;
    EXPECT_EQ(&w, &dlg);
    EXPECT_EQ(dlg.getFocus(), lb);
  };
  dlg.show();
  int result = 0;
  ASSERT_NO_THROW(result = dlg.exec());
  EXPECT_EQ(result, eWidget::resultExit) << "the screen stayed open until exit";
  // Nine keys take nine waits, and the tenth finds no key left and ends with the exit: 2 * 5. An
  // ok that closed the screen early would give fewer.
  EXPECT_EQ(listWaits, 2 * lb->getCount());
  EXPECT_EQ(d.debug, std::vector<std::string>{"[write ps info]"});
}

// A child process that the kill tests may end: sleep 600, reaped at the end.
class Sleeper {
 public:
  Sleeper() {
    char sleepName[] = "sleep";
    char seconds[] = "600";
    // argv has to point to writable characters, which is why the words are copied into arrays
    // rather than given as literals.
    char* argv[] = {sleepName, seconds, nullptr};
    // posix_spawnp reports failure through its return value, not as -1. The -1 is set here so that
    // the tests can recognise a missing child by pid() > 0.
    if (posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0) m_pid = -1;
  }
  ~Sleeper() {
    // After the child has been reaped its number may go to another process, so the kill must be
    // left out then.
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return m_pid; }
  bool alive() const {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child is still running. A kill with signal 0 would
    // not do, as it also succeeds for a child that has ended but has not been waited for.
    return m_pid > 0 && !m_reaped && ::waitpid(m_pid, &status, WNOHANG) == 0;
  }
  // Waits for the end; the signal that ended it, or 0.
  int endSignal() {
    int status = 0;
    // Blocks until the child ends. If nothing kills it, that takes the rest of its 600 seconds,
    // and the result is then 0.
    if (::waitpid(m_pid, &status, 0) != m_pid) return 0;
    // Tells the destructor to leave the pid alone.
    m_reaped = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
};

// The index of the entry keyed with pid, or -1.
int rowOf(eListBox<eListBoxEntryText>* lb, pid_t pid) {
  const std::string want = std::to_string(pid);
  for (int i = 0; i < lb->getCount(); ++i) {
    // The key is checked first, as entryPid works on the key of the entry. The pids are compared
    // as text, in the plain form that to_string gives.
    if (lb->at(i)->getKey() && entryPid(*lb->at(i)) == want) return i;
  }
  return -1;
}

TEST(PsConfirm, YesKillsTheChosenProcessAndClosesTheScreen) {
  // Made before the dialog, which reads the processes in its constructor and would miss a child
  // started later. This test uses the real ps, not a fixture.
  Sleeper child;
  ASSERT_GT(child.pid(), 0);
  toolkit::Driver d;
  ePsDialog dlg;
  eListBox<eListBoxEntryText>* lb = listOf(dlg);
  ASSERT_NE(lb, nullptr);
  const int row = rowOf(lb, child.pid());
  ASSERT_GE(row, 0) << "the child is not listed";
  const std::string pid = std::to_string(child.pid());

  // Walks down to the child's row; the first ok opens the question, the second presses the button
  // that is current there.
  d.keys(downs(static_cast<std::size_t>(row)) + "ok,ok");
  int questions = 0;
  d.onWait = [&](eWidget& w, int depth) {
    if (depth != 2) return;
    ++questions;
    const json box = testsupport::describe(w);
    EXPECT_EQ(box["type"], "eMessageBox");
    EXPECT_EQ(box["text"], "Kill " + pid + " pid?");
    EXPECT_EQ(box["caption"], "kill pid");
    // 76 contains the bits 4 and 8. The 4 is the button that is current at first and that kills
    // when pressed; the 8 is the one that the next test reaches with "right".
    EXPECT_EQ(box["flags"], 76);
    EXPECT_EQ(box["default"], 4);
    EXPECT_EQ(box["button"], 4);
  };
  dlg.show();
  EXPECT_EQ(dlg.exec(), eWidget::resultAccept);
  EXPECT_EQ(questions, 1);
  // Shows both that the right process was hit and that SIGKILL ended it, since endSignal gives 0
  // for a normal end.
  EXPECT_EQ(child.endSignal(), SIGKILL);
  EXPECT_EQ(d.debug,
            (std::vector<std::string>{"[write ps info]", "-----kill pid  - " + pid + "-----"}));
}

TEST(PsConfirm, NoAndExitKillNothingAndLeaveTheListFocused) {
  const struct {
    const char* name;
    // "right" moves from button 4 to button 8 before the ok, so the No case waits twice in the
    // question; "exit" leaves it without choosing a button.
    const char* answer;  // keys in the question
    int button;          // the button current when the answer is given, 0 for exit
  } cases[] = {{"No", "right,ok", 8}, {"exit", "exit", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    toolkit::Driver d;
    ePsDialog dlg;
    eListBox<eListBoxEntryText>* lb = listOf(dlg);
    ASSERT_NE(lb, nullptr);
    const int row = rowOf(lb, child.pid());
    ASSERT_GE(row, 0) << "the child is not listed";

    d.keys(downs(static_cast<std::size_t>(row)) + "ok," + c.answer);
    std::vector<int> buttons;
    bool asked = false;
    int waitsAfter = 0;
    d.onWait = [&](eWidget& w, int depth) {
      if (depth == 2) {
        asked = true;
        // Nothing but the question runs at depth 2 here, so the window is taken for a message box
        // without a check. The buttons are collected on every wait, and the last one is the one
        // current when the answer came.
        buttons.push_back(static_cast<eMessageBox&>(w).getCurrentButton());
        return;
      }
      // Passes over the waits before the question, while the selection is still moving down to the
      // row.
      if (!asked) return;
      // Back on the list after the answer: the same screen, the same row, nothing killed.
      ++waitsAfter;
      EXPECT_EQ(&w, &dlg);
      EXPECT_EQ(dlg.getFocus(), lb);
      EXPECT_EQ(lb->getCurrentIndex(), row);
      EXPECT_TRUE(child.alive());
    };
    dlg.show();
    EXPECT_EQ(dlg.exec(), eWidget::resultExit) << "only the exit key after the answer closed it";
    EXPECT_TRUE(asked);
    if (c.button) {
      ASSERT_FALSE(buttons.empty());
      EXPECT_EQ(buttons.back(), c.button);
    }
    // The answer returns to the list for a single wait, in which the queued keys are used up and
    // the screen closes.
    EXPECT_EQ(waitsAfter, 1);
    EXPECT_TRUE(child.alive());
    EXPECT_EQ(d.debug, std::vector<std::string>{"[write ps info]"});
  }
}

TEST_F(PsScreen, NullSelectionOnAFilledListRejectsAndKillsNothing) {
  usePs("header-and-three-lines.txt");
  toolkit::Driver d;
  ePsDialog dlg;
  eListBox<eListBoxEntryText>* lb = listOf(dlg);
  ASSERT_NE(lb, nullptr);
  ASSERT_EQ(lb->getCount(), 3);
  d.onWait = [&](eWidget&, int depth) {
    // Sends a null selection by hand, from inside the running exec. The list has three rows, so
    // this shows that the null itself leads to the rejection, not an empty list.
    if (depth == 1) lb->SendSelected(nullptr);
  };
  dlg.show();
  EXPECT_EQ(dlg.exec(), eWidget::resultReject);
  EXPECT_EQ(d.waits.size(), 1u) << "nothing was asked";
  EXPECT_EQ(d.debug, std::vector<std::string>{"[write ps info]"});
}

// Runs the test with the plug-in's German catalogue bound, as the host program binds it.
class PsGerman : public PsScreen {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so without the catalogue no German
  // text is compared.
  void SetUp() override { ASSERT_TRUE(testsupport::useGermanCatalogue()); }
  // Runs after a failed SetUp as well. The call to the base is needed, since this override would
  // otherwise leave PATH changed.
  void TearDown() override {
    testsupport::useDefaultCatalogue();
    PsScreen::TearDown();
  }
};

TEST_F(PsGerman, QuestionAndCaptionAreTranslatedTitleAndHeaderAreNot) {
  // A pid beyond any pid_max: whatever happens, no process of this machine is hit.
  usePs("one-row-of-an-absent-pid.txt");
  toolkit::Driver d;
  ePsDialog dlg;
  EXPECT_EQ(dlg.getText(), "Info");
  EXPECT_EQ(testsupport::describe(dlg)["children"][1]["text"], "  PID USER COMMAND\n");
  // The ok opens the question and the exit declines it.
  d.keys("ok,exit");
  json box;
  d.onWait = [&](eWidget& w, int depth) {
    // The description has to be copied during the wait, because the message box is gone once exec
    // returns.
    if (depth == 2) box = testsupport::describe(w);
  };
  dlg.show();
  EXPECT_EQ(dlg.exec(), eWidget::resultExit);
  EXPECT_EQ(box["text"], "Prozess 2147483647 beenden?");
  EXPECT_EQ(box["caption"], "Prozess beenden");
}

// With a catalogue that holds one process line (and the header), that line is shown translated,
// the others as read; the header never passes through the catalogue.
TEST_F(PsScreen, ALineThatTheCatalogueHoldsIsShownTranslatedAndTheHeaderNever) {
  usePs("header-and-three-lines.txt");
  TempDir catalogue;
  // A message is found only if its msgid equals the line byte for byte, blanks and final line end
  // included. The header is put in on purpose: it has a translation, and must still not be given
  // it.
  ASSERT_TRUE(testsupport::useOwnCatalogue(catalogue, R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "  212 root      1200 S    /sbin/syslogd -n\n"
msgstr "  212 root      1200 S    Protokolldienst\n"

msgid "  PID USER       VSZ STAT COMMAND\n"
msgstr "  PID BENUTZER   VSZ STAT BEFEHL\n"
)"));
  // Filled inside the block and compared after it, so that the dialog is already gone and the
  // default catalogue back when the expectations run.
  std::vector<std::string> texts, pids;
  std::string header;
  {
    toolkit::Driver d;
    ePsDialog dlg;
    const json w = testsupport::describe(dlg);
    for (const auto& e : w["children"][0]["entries"]) texts.push_back(e["text"]);
    header = w["children"][1]["text"];
    eListBox<eListBoxEntryText>* lb = listOf(dlg);
    ASSERT_NE(lb, nullptr);
    for (int i = 0; i < lb->getCount(); ++i) pids.push_back(entryPid(*lb->at(i)));
  }
  testsupport::useDefaultCatalogue();
  EXPECT_EQ(texts, (std::vector<std::string>{"    1 root      1560 S    init\n",
                                             "  212 root      1200 S    Protokolldienst\n",
                                             " 1033 root      2876 R    ps\n"}));
  // The pids come from the line as read, so a translated text does not change which process a row
  // stands for.
  EXPECT_EQ(pids, (std::vector<std::string>{"1", "212", "1033"}));
  EXPECT_EQ(header, "  PID USER       VSZ STAT COMMAND\n");
}

// ---- the screen in the device sandbox ----------------------------------------------------

// A device whose ps prints a canned listing and whose /var/tmp holds a planted ps.tmp.
struct PlantedDevice {
  // First of the members, because the constructor builds the other paths inside it; its files last
  // as long as the object.
  TempDir dir;
  std::string planted;
  std::string victim;
  // Begins like a real listing but names a process that the device's ps does not print, so a
  // screen that read the planted file would be recognised by its rows.
  const std::string forged = "  PID USER COMMAND\n    1 root forged-init\n";
  const std::string victimContent = "a file that a link at ps.tmp points to\n";

  // The ps script prints its listing from a here-document. Quoting 'EOF' keeps the shell from
  // expanding anything in the text, and the fixture's final line end puts the closing EOF on a
  // line of its own.
  explicit PlantedDevice(bool asLink) {
    dir.write(".version", "creator=ExtraMenuDev\n");
    // The listing inside the image: the sandbox shows nothing of the machine's but its system.
    dir.write(
        "bin/ps",
        "#!/bin/sh\ncat <<'EOF'\n" + readFile(fixture("header-and-three-lines.txt")) + "EOF\n",
        0755);
    dir.mkdir("var/tmp");
    victim = dir.write("var/victim", victimContent);
    planted = dir / "var/tmp/ps.tmp";
    if (asLink) {
      // The target is relative to the link's folder, so from var/tmp it leads to var/victim
      // wherever the device folder is mounted.
      dir.symlink("../victim", "var/tmp/ps.tmp");
    } else {
      dir.write("var/tmp/ps.tmp", forged);
    }
    // An old time, so that any write would show.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, planted.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, victim.c_str(), times, 0);
  }
};

struct FileState {
  bool link;
  std::string content;
  // Whole seconds, which is enough here: the stamped time lies years back, so a fresh write
  // differs by far more than one.
  long long mtime;
  bool operator==(const FileState& o) const {
    return link == o.link && content == o.content && mtime == o.mtime;
  }
};

// gtest uses this to print both states when a comparison fails; the content goes through JSON to
// keep it on one line.
std::ostream& operator<<(std::ostream& out, const FileState& f) {
  return out << (f.link ? "link to " : "file of ") << json(f.content).dump() << ", mtime "
             << f.mtime;
}

FileState stateOf(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself. A missing file gives a state of its own, so a deleted file
  // fails the comparison instead of throwing.
  if (::lstat(path.c_str(), &st) != 0) return {false, "(missing)", -1};
  const bool link = S_ISLNK(st.st_mode);
  std::string content;
  if (link) {
    // For a link the content is its target path, so a link pointed elsewhere is noticed. What it
    // points to is checked through the victim's own state.
    content = std::filesystem::read_symlink(path).string();
  } else {
    content = readFile(path);
  }
  return {link, content, static_cast<long long>(st.st_mtim.tv_sec)};
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PsDevice, PlantedTemporaryFileIsNeitherReadNorWritten) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox here";
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link to another file" : "a file with a forged listing");
    PlantedDevice device(asLink);
    // Taken after the constructor has set the old times and before the host runs, so any
    // difference later comes from the run.
    const FileState plantedBefore = stateOf(device.planted);
    const FileState victimBefore = stateOf(device.victim);

    const testsupport::HostRun run =
        testsupport::runHost({"--device", device.dir.path(), "--keys", "ok,exit,exit"});
    EXPECT_EQ(run.status, 0) << run.err;

    // The screen shows the listing of the device's ps, not the planted one.
    json ps;
    // The last wait of the process list wins. If the screen never opened, ps stays null and the
    // check after the loop reports it along with the host's error output.
    for (const auto& w : run.waits())
      if (w["window"].value("type", "") == "ePsDialog") ps = w["window"];
    ASSERT_TRUE(ps.is_object()) << run.err;
    const json& list = ps["children"][0];
    ASSERT_EQ(list.value("type", ""), kList);
    ASSERT_EQ(list["entries"].size(), 3u);
    // The forged listing would show "forged-init" here and have one row instead of three.
    EXPECT_EQ(list["entries"][0].value("text", ""), "    1 root      1560 S    init\n");
    EXPECT_EQ(ps["children"][1].value("text", ""), "  PID USER       VSZ STAT COMMAND\n");

    // Equal states mean that the planted entry is still of the same kind, with the same content
    // and the old time.
    EXPECT_EQ(stateOf(device.planted), plantedBefore);
    EXPECT_EQ(stateOf(device.victim), victimBefore);
    // Also catches a temporary file under another name, or one put beside the planted one and left
    // there.
    EXPECT_EQ(namesIn(device.dir / "var/tmp"), std::vector<std::string>{"ps.tmp"});
    EXPECT_EQ(namesIn(device.dir / "var"), (std::vector<std::string>{"tmp", "victim"}));
  }
}

}  // namespace
