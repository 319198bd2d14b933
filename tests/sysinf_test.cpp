// The system info screen: its two reading steps on fixture files and real df listings, the
// screen in-process, and the screen on device images in the sandbox.
#include "sysinf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

using nlohmann::json;
using testsupport::dataPath;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// An empty name gives the path of the sysinf folder itself; the case "a folder" relies on that.
std::string fixture(const std::string& name) { return dataPath("sysinf/" + name); }

// Splits at runs of whitespace, tabs included, and drops leading blanks. A blank line gives an
// empty vector, so callers resize the result before they index it.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A final newline adds no empty element: "a\nb\n" gives two lines, and "" gives none. An empty
// line in the middle does count, which matters where the size is used as a row count.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> l;
  std::istringstream in(text);
  for (std::string s; std::getline(in, s);) l.push_back(s);
  return l;
}

// s padded with blanks on the right to n characters; never cut.
std::string pad(const std::string& s, std::size_t n) {
  // The comparison comes first because the subtraction is unsigned: for a longer s, n - s.size()
  // would wrap to a huge count and the string constructor would throw.
  return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

// The mount table's rows as the screen shows them, built independently of the screen's code.
std::string fsRow(const std::string& fs) { return pad(fs, 35) + "\n"; }
// The column widths 6, 6, 6, 4 and 50 with the gaps 2, 2, 2 and 1 make 79 characters, plus the
// newline. A word longer than its column is kept and pushes the rest of its row to the right.
std::string detailsRow(const std::string& size, const std::string& used, const std::string& avail,
                       const std::string& use, const std::string& mounted) {
  return pad(size, 6) + "  " + pad(used, 6) + "  " + pad(avail, 6) + "  " + pad(use, 4) + " " +
         pad(mounted, 50) + "\n";
}

// 10 letters and 25 blanks make 35, the width that fsRow pads to.
const std::string fsHeader = "Filesystem" + std::string(25, ' ') + "\n";
// The captions take 36 characters and the blanks 43, together the 79 of a detailsRow whose words
// fit.
const std::string detailsHeader =
    "Size    Used    Avail.  Use% Mounted" + std::string(43, ' ') + "\n";

// The expected mount table of a listing: every line after the first is one row of its first
// six words.
MountTable expectedMounts(const std::string& listing) {
  // lines is not set here, so counting starts from the type's own initial value. The device test
  // below expects 5 for three file systems, so that initial value has to be 2.
  MountTable t;
  t.filesystem = fsHeader;
  t.details = detailsHeader;
  const std::vector<std::string> all = lines(listing);
  // Starting at 1 skips the header whatever it says. With an empty listing the size is 0, the loop
  // does not run and just the two headers remain.
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::vector<std::string> w = words(all[i]);
    // Missing words become empty strings and words after the sixth are dropped, so w[0] to w[5]
    // exist even for a wrapped or blank line.
    w.resize(6);
    t.filesystem += fsRow(w[0]);
    t.details += detailsRow(w[1], w[2], w[3], w[4], w[5]);
    ++t.lines;
  }
  return t;
}

// Runs the reader on text in memory. The stream reads straight from copy, so copy has to live
// until the stream is closed; it is also there because fmemopen takes a non-const buffer.
MountTable readMountText(const std::string& text) {
  std::string copy = text;
  FILE* f = fmemopen(copy.data(), copy.size(), "r");
  // ADD_FAILURE records the failure without returning, since the fatal assertions do not compile
  // in a function that returns a value. The null stream then goes on to readMountTable, which is
  // expected to answer null with the headers.
  if (f == nullptr) ADD_FAILURE() << "fmemopen: " << std::strerror(errno);
  MountTable t = readMountTable(f);
  if (f != nullptr) std::fclose(f);
  return t;
}

// The mount table read from listing is the one expectedMounts makes of reference, rows rows.
void expectMountsOf(const std::string& listing, const std::string& reference, int rows) {
  const MountTable t = readMountText(listing);
  const MountTable want = expectedMounts(reference);
  EXPECT_EQ(t.lines, 2 + rows);
  EXPECT_EQ(t.filesystem, want.filesystem);
  EXPECT_EQ(t.details, want.details);
}

// The standard output of a shell command.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives the same empty text as a silent command; the caller's check
  // on the number of lines reports it.
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Closes the pipe and waits for the command. Its exit status is dropped, so a failed command is
  // noticed through its short output.
  pclose(p);
  return out;
}

// ---- the partition table -----------------------------------------------------------------

TEST(PartitionTableRead, FixtureCases) {
  // With one blank between the fields, mtd0: 00100000 00020000 " is 25 characters long, so 998
  // more fill exactly the 1023 that one read can hold.
  const std::string x998(998, 'x');
  TempDir dir;
  const std::string fifo = dir / "mtd";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // reader that opened it plainly would hang the test. The assertion stops the test if the FIFO is
  // missing, as its case would then merely repeat the one for a file that does not exist.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  struct Case {
    const char* what;
    std::string path;
    // Counts the header too, so it equals the number of newlines in each of the four expected
    // texts: one partition gives 2, a file without rows gives 1.
    int lines;
    std::string number, size, erasesize, name;
  } cases[] = {
      {"a quoted one-word name keeps its quotes and is followed by two blanks",
       fixture("mtd-quoted-one-word.txt"), 2, "dev:\nmtd0:\n", "size\n00080000\n",
       "erasesize\n00020000\n", "name\n\"boot\"  \n"},
      {"a quoted two-word name: the words joined by one blank, one blank after",
       fixture("mtd-quoted-two-words.txt"), 2, "dev:\nmtd3:\n", "size\n01e00000\n",
       "erasesize\n00020000\n", "name\n\"root fs\" \n"},
      {"only three words of a longer name; tabs and runs of blanks become one blank",
       fixture("mtd-more-than-three-words.txt"), 3, "dev:\nmtd7:\nmtd8:\n",
       "size\n1c000000\n00020000\n", "erasesize\n00020000\n00020000\n",
       "name\n\"user data backup\n\"spaced by tabs\"\n"},
      {"a line that is not a partition makes a row of cleared fields",
       fixture("mtd-not-a-partition.txt"), 2, "dev:\nmtd0:\n", "size\n00000000\n",
       "erasesize\n00000000\n", "name\n  \n"},
      {"parsing stops at the first part that does not match, the rest stays cleared",
       fixture("mtd-partial-matches.txt"), 6, "dev:\nmtd1:\nmtd2:\nmtd3:\nmtd4:\nmtd0:\n",
       "size\n00000000\n00400000\n00100000\n00040000\n00000000\n",
       "erasesize\n00000000\n00000000\n00020000\n00020000\n00000000\n",
       "name\n  \n  \n  \n\"blank before number\"\n  \n"},
      {"sizes always show as at least eight lower-case hex digits", fixture("mtd-hex-forms.txt"), 4,
       "dev:\nmtd0:\nmtd1:\nmtd2:\n", "size\n00000abc\n0001f000\n00000000\n",
       "erasesize\n0001f000\n00020000\n00000001\n",
       "name\n\"upper case\" \n\"prefix and sign\"\n\"short\"  \n"},
      {"sizes beyond 32 bits show whole", fixture("mtd-size-beyond-32-bits.txt"), 4,
       "dev:\nmtd0:\nmtd1:\nmtd2:\n", "size\n200000000\nffffffff\nffffffffffffffff\n",
       "erasesize\n00040000\n00020000\n00020000\n",
       "name\n\"nand\"  \n\"largest 32-bit\" \n\"largest 64-bit\" \n"},
      {"a number beyond its range does not match: it is not wrapped",
       fixture("mtd-out-of-range.txt"), 5, "dev:\nmtd0:\nmtd-2147483648:\nmtd10:\nmtd11:\n",
       "size\n00000000\n00040000\n00000000\n00000000\n",
       "erasesize\n00000000\n00020000\n00000000\n00000000\n",
       "name\n  \n\"smallest int\" \n  \n  \n"},
      {"header only", fixture("mtd-header-only.txt"), 1, "dev:\n", "size\n", "erasesize\n",
       "name\n"},
      {"empty", fixture("mtd-empty.txt"), 1, "dev:\n", "size\n", "erasesize\n", "name\n"},
      {"a last line without a newline still makes a row",
       fixture("mtd-last-line-without-newline.txt"), 3, "dev:\nmtd0:\nmtd1:\n",
       "size\n00040000\n00400000\n", "erasesize\n00020000\n00020000\n",
       "name\n\"boot\"  \n\"kernel\"  \n"},
      {"a line over 1023 characters is read in parts, each a row; a long word is held whole",
       fixture("mtd-line-over-1023.txt"), 3, "dev:\nmtd0:\nmtd1:\n", "size\n00100000\n00200000\n",
       "erasesize\n00020000\n00020000\n", "name\n\"" + x998 + "  \n\"tail\"  \n"},
      {"a file that does not exist", fixture("no-such-file.txt"), 1, "dev:\n", "size\n",
       "erasesize\n", "name\n"},
      {"a folder", fixture(""), 1, "dev:\n", "size\n", "erasesize\n", "name\n"},
      {"a pipe without a writer would block", fifo, 1, "dev:\n", "size\n", "erasesize\n", "name\n"},
      {"an endless device", "/dev/zero", 1, "dev:\n", "size\n", "erasesize\n", "name\n"},
  };
  for (const Case& c : cases) {
    // The trace names the case in a failure message; the expectations below do not stop the loop,
    // so one run reports the failures of all cases.
    SCOPED_TRACE(c.what);
    const PartitionTable t = readPartitionTable(c.path.c_str());
    EXPECT_EQ(t.lines, c.lines);
    EXPECT_EQ(t.number, c.number);
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(t.erasesize, c.erasesize);
    EXPECT_EQ(t.name, c.name);
  }
}

// Builds the expected table from the file's own text with a regular expression, apart from the
// reader's parsing, and compares the two for each sample.
TEST(PartitionTableRead, RealDeviceSamples) {
  // The kernel writes `mtd%d: %8.8llx %8.8x "%s"`: the sizes show as the file has them, and the
  // quoted name's first three blank-separated words show.
  const std::regex partition(R"(^mtd(\d+): ([0-9a-f]{8,}) ([0-9a-f]{8}) (.*)$)");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("devices/mtd"))) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++files;
    const std::vector<std::string> in = lines(readFile(path));
    ASSERT_FALSE(in.empty());
    PartitionTable want;
    want.number = "dev:\n";
    want.size = "size\n";
    want.erasesize = "erasesize\n";
    want.name = "name\n";
    for (std::size_t i = 1; i < in.size(); ++i) {
      std::smatch m;
      // A sample line of another form stops the test and is printed, so it cannot slip out of the
      // comparison. m points into in[i], which stays alive for the whole loop.
      ASSERT_TRUE(std::regex_match(in[i], m, partition)) << in[i];
      std::vector<std::string> w = words(m[4]);
      // A name of one word gets two empty words, so "boot" is followed by two blanks and then the
      // newline; words after the third are dropped.
      w.resize(3);
      want.number += "mtd" + m[1].str() + ":\n";
      // The digits are copied as text, not converted, so a changed width or lost leading zeros in
      // the reader's output would show up as a difference.
      want.size += m[2].str() + "\n";
      want.erasesize += m[3].str() + "\n";
      want.name += w[0] + " " + w[1] + " " + w[2] + "\n";
      ++want.lines;
    }
    const PartitionTable t = readPartitionTable(path.c_str());
    EXPECT_EQ(t.lines, want.lines);
    EXPECT_EQ(t.number, want.number);
    EXPECT_EQ(t.size, want.size);
    EXPECT_EQ(t.erasesize, want.erasesize);
    EXPECT_EQ(t.name, want.name);
  }
  // Without a minimum, an empty folder would let the loop pass with nothing compared.
  EXPECT_GE(files, 5);

  // One sample is also checked against texts written out by hand, so a mistake shared by the
  // reader and the regular expression above cannot hide.
  const PartitionTable guru =
      readPartitionTable(dataPath("devices/mtd/guruplug-root-0x1fb00000.txt").c_str());
  EXPECT_EQ(guru.lines, 4);
  EXPECT_EQ(guru.number, "dev:\nmtd0:\nmtd1:\nmtd2:\n");
  EXPECT_EQ(guru.size, "size\n00100000\n00400000\n1fb00000\n");
  EXPECT_EQ(guru.erasesize, "erasesize\n00020000\n00020000\n00020000\n");
  EXPECT_EQ(guru.name, "name\n\"u-boot\"  \n\"uImage\"  \n\"root\"  \n");
}

// The text, then a read error on every read; after many failed reads the end instead, so that
// a loop that ignores errors ends too and the test can fail.
testsupport::ScriptedStream failingStream(const std::string& text) {
  return testsupport::ScriptedStream({text}, 1000);
}

// Both readers get a header, one good row and then failing reads. They have to stop, keep the row,
// and leave the stream's error flag set for the caller.
TEST(ReadingSteps, AReadErrorEndsTheReadingAndKeepsTheRowsSoFar) {
  testsupport::ScriptedStream mtd =
      failingStream("dev:    size   erasesize  name\nmtd0: 00040000 00020000 \"boot\"\n");
  FILE* f = mtd.open();
  ASSERT_NE(f, nullptr);
  const PartitionTable parts = readPartitionTable(f);
  EXPECT_TRUE(std::ferror(f));
  std::fclose(f);
  // A reader that took the error for something to retry would run through up to 1000 failures
  // before the end came; a limit of two tells that apart from stopping.
  EXPECT_LE(mtd.failures(), 2);
  EXPECT_EQ(parts.lines, 2);
  EXPECT_EQ(parts.number, "dev:\nmtd0:\n");
  EXPECT_EQ(parts.name, "name\n\"boot\"  \n");

  testsupport::ScriptedStream df =
      failingStream("Filesystem Size Used Available Use% Mounted on\n/dev/root 1M 1M 0 100% /\n");
  f = df.open();
  ASSERT_NE(f, nullptr);
  const MountTable mounts = readMountTable(f);
  EXPECT_TRUE(std::ferror(f));
  std::fclose(f);
  EXPECT_LE(df.failures(), 2);
  // One row on top of the 2 that the mount table starts with; the partition table above starts at
  // 1, so its single row gives 2.
  EXPECT_EQ(mounts.lines, 3);
  EXPECT_EQ(mounts.filesystem, fsHeader + fsRow("/dev/root"));

  // The cast selects the FILE* overload: a bare nullptr would fit the path overload just as well
  // and not compile. A null stream has to give the headers alone.
  EXPECT_EQ(readPartitionTable(static_cast<FILE*>(nullptr)).lines, 1);
  EXPECT_EQ(readMountTable(static_cast<FILE*>(nullptr)).details, detailsHeader);
}

TEST(ReadingSteps, ReadErrorsEndTheMountsAndInterruptedReadsAreMadeAgain) {
  const std::string header = "Filesystem Size Used Available Use% Mounted on\n";
  const std::string root = "/dev/root 1M 1M 0 100% /\n";
  const std::string tmp = "tmpfs 2M 0 2M 0% /tmp\n";
  // Each "" is a failed read, with the case's error; listing is what the rows come from.
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    int error;
    std::string listing;
  } cases[] = {
      {"a read error ends the rows", {header + root, "", tmp}, EIO, header + root},
      {"a read error drops the line that it cuts short",
       {header + root + "tmpfs 2M", "", " 0 2M 0% /tmp\n"},
       EIO,
       header + root},
      {"a read that a signal interrupted is made again",
       {header + root, "", tmp},
       EINTR,
       header + root + tmp},
      {"a line that a signal cuts in two stays one row",
       {header + root + "tmpfs 2M", "", " 0 2M 0% /tmp\n"},
       EINTR,
       header + root + tmp},
      {"signals before the header and twice in a row",
       {"", header, "", "", root},
       EINTR,
       header + root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With 0 no failures follow the last piece, so the reads that fail are the "" pieces and the
    // stream then ends normally.
    testsupport::ScriptedStream script(c.pieces, 0, c.error);
    FILE* f = script.open();
    ASSERT_NE(f, nullptr);
    const MountTable t = readMountTable(f);
    // EIO has to leave the error flag set. After EINTR it has to be clear at the end, so the
    // reader must clear it before it reads again; otherwise an interrupted reading would look like
    // a failed one.
    EXPECT_EQ(std::ferror(f) != 0, c.error != EINTR);
    std::fclose(f);
    // The rows are derived from the listing that should survive. For the cut line with EIO that is
    // the header and /dev/root, so the half-read "tmpfs 2M" must not show up as a row of its own.
    const MountTable want = expectedMounts(c.listing);
    EXPECT_EQ(t.lines, want.lines);
    EXPECT_EQ(t.filesystem, want.filesystem);
    EXPECT_EQ(t.details, want.details);
  }
}

// ---- the mount table ---------------------------------------------------------------------

TEST(MountTableRead, HeaderLines) {
  // "Filesystem" and 25 blanks; "Size", 4 blanks, "Used", 4 blanks, "Avail.", 2 blanks, "Use%",
  // 1 blank, "Mounted", 43 blanks: 79 characters.
  const MountTable t = readMountTable(static_cast<FILE*>(nullptr));
  // The count is one more than the single header line that each text holds; expectScreen adds the
  // same 1 when it works out the label heights.
  EXPECT_EQ(t.lines, 2);
  EXPECT_EQ(t.filesystem, "Filesystem                         \n");
  // The 79 characters and the newline.
  EXPECT_EQ(t.details.size(), 80u);
  EXPECT_EQ(t.details.substr(0, 37), "Size    Used    Avail.  Use% Mounted ");
  // Ties the two header constants to the reader's real output; the expected tables in the other
  // tests are built on them.
  EXPECT_EQ(t.filesystem, fsHeader);
  EXPECT_EQ(t.details, detailsHeader);
}

TEST(MountTableRead, FixtureCases) {
  // This name has 65 characters and the mount point below has 63, beyond their columns of 35 and
  // 50. They get no padding, which is why their expected rows are spelled out rather than built
  // with the row helpers.
  const std::string longFs = "/dev/disk/by-id/usb-Generic_Flash_Disk_1234567890ABCDEF-0:0-part1";
  const std::string longMount = "/media/a-mount-point-whose-name-is-longer-than-fifty-characters";
  struct Case {
    const char* what;
    const char* file;
    int lines;
    std::string filesystem, details;
  } cases[] = {
      {"header only", "df-header-only.txt", 2, fsHeader, detailsHeader},
      {"six words fill every field", "df-six-words.txt", 3, fsHeader + fsRow("/dev/root"),
       detailsHeader + detailsRow("27.5M", "27.5M", "0", "100%", "/")},
      {"a wrapped name: one word, then five, never joined", "df-wrapped-name.txt", 4,
       fsHeader + fsRow("/dev/mapper/volume-with-a-long-name") + fsRow("252.0G"),
       detailsHeader + detailsRow("", "", "", "", "") +
           detailsRow("100.0K", "252.0G", "0%", "/media/hdd", "")},
      {"words after the sixth are ignored", "df-more-than-six-words.txt", 3,
       fsHeader + fsRow("/dev/sdb1"),
       detailsHeader + detailsRow("7.5G", "1.0G", "6.5G", "14%", "/media/usb")},
      {"long words are held whole", "df-long-words.txt", 4,
       fsHeader + fsRow("/dev/sda1") + longFs + "\n",
       detailsHeader + "252.0G  100.0K  252.0G  100% /media/hdd" + std::string(40, ' ') + "\n" +
           "1000.0G  999.9G  100.0M  100% " + longMount + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* f = std::fopen(fixture(c.file).c_str(), "r");
    ASSERT_NE(f, nullptr);
    const MountTable t = readMountTable(f);
    std::fclose(f);
    EXPECT_EQ(t.lines, c.lines);
    EXPECT_EQ(t.filesystem, c.filesystem);
    EXPECT_EQ(t.details, c.details);
  }
}

TEST(MountTableRead, FieldsAtTheirWidthsAndBeyondKeepTheLayout) {
  // Each field in turn one short of its width, at it and one beyond, the others at theirs.
  const std::size_t widths[] = {6, 6, 6, 4, 50};
  std::string listing = "Filesystem Size Used Avail Use% Mounted on\n";
  for (std::size_t field = 0; field < 5; ++field) {
    for (const std::size_t delta : {0, 1, 2}) {
      listing += "/dev/sda1";
      for (std::size_t k = 0; k < 5; ++k)
        listing += " " + std::string(k == field ? widths[k] - 1 + delta : widths[k], 'a' + k);
      listing += "\n";
    }
  }
  expectMountsOf(listing, listing, 15);
}

TEST(MountTableRead, ANulByteEndsTheWordsOfItsLineInWhicheverBlockItLies) {
  // Blocks of the reader without a NUL byte, then one with two: the rows are those of each
  // line cut at its NUL, as "%s" reads it.
  std::string listing = "Filesystem Size Used Avail Use% Mounted on\n";
  for (int i = 0; i < 6000; ++i) {
    std::string row =
        "/dev/sd" + std::to_string(i) + " 1.0G 2.0G 3.0G 4% /mnt/" + std::to_string(i) + "\n";
    if (i == 4000) row.insert(12, 1, '\0');
    if (i == 4002) row.insert(3, 1, '\0');
    listing += row;
  }
  std::string cut;
  for (const std::string& line : lines(listing)) cut += line.substr(0, line.find('\0')) + "\n";
  expectMountsOf(listing, cut, 6000);
}

TEST(MountTableRead, LinesLongerThanAChunkAreCutAmongLinesReadManyAtATime) {
  // Short rows over several of the reader's blocks, lines of about a chunk's length among
  // them, and a last line without a line end: a line of more than 1023 bytes with its line
  // end is read as chunks of 1023 bytes and the rest, each chunk a row of its own.
  std::string listing = "Filesystem Size Used Avail Use% Mounted on\n";
  std::string reference = listing;
  int rows = 0;
  const auto add = [&](const std::string& line) {
    listing += line;
    std::string_view rest = line;
    while (rest.size() > 1023) {
      reference += std::string(rest.substr(0, 1023)) + "\n";
      rest.remove_prefix(1023);
      ++rows;
    }
    reference += std::string(rest);
    ++rows;
  };
  const std::size_t longLengths[] = {1022, 1023, 1024, 1025, 2046, 2047, 5000};
  for (int i = 0; i < 6000; ++i) {
    add("/dev/sd" + std::to_string(i) + " 1.0G 2.0G 3.0G 4% /mnt/" + std::to_string(i) + "\n");
    if (i % 500 == 7) {
      // Words of 1 to 9 bytes, so that a cut falls within a word or between two.
      std::string line;
      const std::size_t length = longLengths[(i / 500) % std::size(longLengths)];
      for (std::size_t k = 0; line.size() + 1 < length; ++k)
        line += std::string(1 + k % 9, static_cast<char>('a' + k % 26)) + ' ';
      line.resize(length - 1);
      add(line + "\n");
    }
  }
  add("/dev/last 1.0G 2.0G 3.0G 4% /mnt/last");
  expectMountsOf(listing, reference, rows);
}

TEST(MountTableRead, RealDfListings) {
  // This machine's df and BusyBox's, which prints sizes such as 252.0G and wraps long names.
  for (const char* command : {"df -h", "busybox df -h"}) {
    SCOPED_TRACE(command);
    // The command runs once and both sides work on this one text. Two runs could differ if a size
    // or a mount changed in between.
    const std::string listing = commandOutput(std::string(command) + " 2>/dev/null");
    const std::vector<std::string> in = lines(listing);
    // A header and at least one file system are required. A command that is not installed gives no
    // lines and fails here rather than passing with empty tables.
    ASSERT_GE(in.size(), 2u) << "no listing from " << command;
    const MountTable t = readMountText(listing);
    const MountTable want = expectedMounts(listing);
    // The header line makes no row and the count starts at 2, so n lines give n - 1 + 2: a listing
    // of four lines gives 5.
    EXPECT_EQ(t.lines, static_cast<int>(in.size()) + 1);
    EXPECT_EQ(t.filesystem, want.filesystem);
    EXPECT_EQ(t.details, want.details);
    // Every word of every row shows whole.
    for (std::size_t i = 1; i < in.size(); ++i)
      for (const std::string& w : words(in[i]))
        EXPECT_NE((t.filesystem + t.details).find(w), std::string::npos) << w;
  }
}

// Runs shell commands through runMountTable. Failing, silent and missing commands all have to give
// the bare headers, the same table as an empty listing. The doubled percent sign is for the
// shell's printf, which prints it once.
TEST(MountTableRun, ListingComesThroughAPipe) {
  struct Case {
    const char* what;
    const char* command;
    MountTable want;
  } cases[] = {
      {"a listing", "printf 'Filesystem Size\\n/dev/root 27.5M 27.5M 0 100%% /\\n'",
       expectedMounts("Filesystem Size\n/dev/root 27.5M 27.5M 0 100% /\n")},
      {"a failing command", "exit 1", expectedMounts("")},
      {"a command that prints nothing", "true", expectedMounts("")},
      {"a missing command", "/nonexistent/df -h 2>/dev/null", expectedMounts("")},
      {"only a header line", "echo Filesystem", expectedMounts("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MountTable t = runMountTable(c.command);
    EXPECT_EQ(t.lines, c.want.lines);
    EXPECT_EQ(t.filesystem, c.want.filesystem);
    EXPECT_EQ(t.details, c.want.details);
  }

  // A long listing is read to its end (a pipe holds far less).
  const MountTable many = runMountTable("seq 0 20000");
  // seq prints 20001 lines. The first, 0, is taken as the header, which leaves 20000 rows, and 2
  // are added to them.
  EXPECT_EQ(many.lines, 20002);
  // The last row proves that the end of the output arrived and not just that the count is right.
  // lines() has removed the newline, so the comparison is with pad and not with fsRow.
  EXPECT_EQ(lines(many.filesystem).back(), pad("20000", 35));
}

// While it lives, SIGALRM comes to this process every millisecond through a handler installed
// without SA_RESTART, as a GUI application may install one: a read that waits for a pipe then
// fails with EINTR.
class InterruptingTimer {
 public:
  InterruptingTimer() {
    // The counter is static and outlives each timer, so it starts again from zero here, before the
    // handler can run.
    s_signals = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { s_signals = s_signals + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // The handler has to be in place before the timer starts, because the default action of
    // SIGALRM ends the process. The previous action is kept for the destructor.
    sigaction(SIGALRM, &action, &m_saved);
    // The first pair is the repeat interval, the second the time to the first signal, both 1000
    // microseconds. A zero interval would give a single signal, and a zero first time would leave
    // the timer off.
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  // Undoes the constructor in reverse: the timer stops first, then the old action returns. The
  // other way round, a late tick could meet the default action and end the process.
  ~InterruptingTimer() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &m_saved, nullptr);
  }
  // A copy would stop the timer and restore the saved action a second time, while the first object
  // still counts on both.
  InterruptingTimer(const InterruptingTimer&) = delete;
  InterruptingTimer& operator=(const InterruptingTimer&) = delete;
  static int signals() { return s_signals; }

 private:
  // The type that a signal handler may write safely; volatile makes the test code read it afresh.
  // It has to be static because a handler is a plain function without an object.
  static inline volatile std::sig_atomic_t s_signals = 0;
  struct sigaction m_saved {};
};

// The two rows come about 0.1 s apart, so the reader waits on an empty pipe while signals arrive
// each millisecond. Treating an interrupted read as the end would lose /dev/b. The command itself
// is not disturbed, as a forked child does not inherit interval timers.
TEST(MountTableRun, SignalsWhileTheCommandRunsLoseNoRow) {
  // Declared outside the block so that the results are checked after the timer has stopped and the
  // old handler is back.
  MountTable t;
  int signals = 0;
  {
    InterruptingTimer timer;
    t = runMountTable(
        "printf 'Filesystem Size\\n/dev/a 1M 1M 0 100%% /\\n'; sleep 0.1; "
        "printf '/dev/b 2M 0 2M 0%% /b\\n'");
    signals = InterruptingTimer::signals();
  }
  // If no signal came, the rows would be right without the case under test having happened, so
  // that counts as a failure.
  EXPECT_GT(signals, 0) << "the reading was never interrupted";
  EXPECT_EQ(t.lines, 4);
  EXPECT_EQ(t.filesystem, fsHeader + fsRow("/dev/a") + fsRow("/dev/b"));
  EXPECT_EQ(t.details, detailsHeader + detailsRow("1M", "1M", "0", "100%", "/") +
                           detailsRow("2M", "0", "2M", "0%", "/b"));
}

// ---- the screen in-process ---------------------------------------------------------------

struct Widget {
  std::string type, text;
  int x, y, w, h;
};

// The defaults "" and -1 stand in for missing keys, so an incomplete dump gives failed comparisons
// rather than an exception.
void expectWidget(const json& got, const Widget& want) {
  SCOPED_TRACE(want.type + " " + want.text.substr(0, 20));
  EXPECT_EQ(got.value("type", ""), want.type);
  EXPECT_EQ(got.value("text", ""), want.text);
  EXPECT_EQ(got.value("x", -1), want.x);
  EXPECT_EQ(got.value("y", -1), want.y);
  EXPECT_EQ(got.value("w", -1), want.w);
  EXPECT_EQ(got.value("h", -1), want.h);
}

// The screen as the dump shows it, for a line height f, the partition table that it read and
// the mount table's texts that it shows.
void expectScreen(const json& win, int f, const PartitionTable& parts, const std::string& fsText,
                  const std::string& detailsText) {
  // m counts the partition lines with their header, and the four partition labels are f * m high.
  // A larger flash table therefore moves the mount caption and its columns down.
  const int m = parts.lines;
  // One more than the lines in the text, the same number as the mount table's own count: a header
  // and three file systems give 4 lines and d = 5.
  const int d = static_cast<int>(lines(fsText).size()) + 1;
  EXPECT_EQ(win.value("type", ""), "eSysInfDialog");
  EXPECT_EQ(win.value("text", ""), "Info");
  EXPECT_EQ(win.value("x", -1), 60);
  EXPECT_EQ(win.value("y", -1), 70);
  EXPECT_EQ(win.value("w", -1), 600);
  EXPECT_EQ(win.value("h", -1), 450);
  const json& c = win.at("children");
  // Needed before the indexing below, which is undefined past the end of a const array. In a
  // helper it returns from the helper alone; the calling test goes on.
  ASSERT_EQ(c.size(), 9u);
  expectWidget(c[0], {"eButton", "OK", 10, 400, 160, 40});
  EXPECT_EQ(c[0].value("shortcut", ""), "green");
  expectWidget(c[1], {"eLabel", "MTD blocks:", 5, 5, 100, f});
  expectWidget(c[2], {"eLabel", parts.number, 5, f + 5, 70, f * m});
  expectWidget(c[3], {"eLabel", parts.size, 70, f + 5, 100, f * m});
  expectWidget(c[4], {"eLabel", parts.erasesize, 190, f + 5, 100, f * m});
  expectWidget(c[5], {"eLabel", parts.name, 300, f + 5, 350, f * m});
  // For f = 30 and m = 1 the caption is at y = 50 and the two mount columns are at y = 85.
  expectWidget(c[6], {"eLabel", "Mounts:\n\n", 5, f * m + 20, 240, f * d});
  expectWidget(c[7], {"eLabel", fsText, 5, f * m + f + 25, 270, f * d});
  expectWidget(c[8], {"eLabel", detailsText, 280, f * m + f + 25, 500, f * d});
  // The two columns are separate labels side by side, so they need equally many lines for each
  // name to stand beside its own sizes.
  EXPECT_EQ(lines(detailsText).size(), lines(fsText).size());
}

TEST(SysInfScreen, LayoutFromTheLineHeight) {
  // This machine has no flash: /proc/mtd is missing and the partition labels hold their
  // headers only (M = 1).
  const bool haveMtd = testsupport::exists("/proc/mtd");
  const PartitionTable parts = readPartitionTable("/proc/mtd");
  if (!haveMtd) {
    EXPECT_EQ(parts.lines, 1);
  }

  // Two line heights show that positions and heights follow the font and are not fixed numbers
  // that happen to fit 20.
  for (int f : {20, 30}) {
    SCOPED_TRACE("line height " + std::to_string(f));
    // Set before the dialog is constructed below, so that its layout is worked out with this
    // height.
    eSkin::getActive()->setValue("fontsize", std::to_string(f));
    toolkit::Driver d;
    d.keys("green");
    json win;
    // Takes the description while the dialog waits for a key. The dialog is gone by the time of
    // the checks, so they work on this copy.
    d.onWait = [&](eWidget& w, int) { win = testsupport::describe(w); };
    int result = -2;
    {
      eSysInfDialog dlg;
      dlg.show();
      result = dlg.exec();
      dlg.hide();
    }
    EXPECT_EQ(result, eWidget::resultAccept);
    // win stays null if the dialog never waited, and at("children") would then throw.
    ASSERT_TRUE(win.is_object());
    const json& c = win.at("children");
    ASSERT_EQ(c.size(), 9u);
    const std::string fsText = c[7].value("text", "");
    const std::string detailsText = c[8].value("text", "");
    // The rows depend on what is mounted on the machine, so just the header at the start of the
    // text is compared.
    EXPECT_EQ(fsText.substr(0, fsHeader.size()), fsHeader);
    EXPECT_EQ(detailsText.substr(0, detailsHeader.size()), detailsHeader);
    // The mount texts passed in come from the dump itself, so for those two labels this checks
    // place, size and equal line counts, not their rows.
    expectScreen(win, f, parts, fsText, detailsText);
    if (!haveMtd && f == 20) {
      // M = 1: the caption at y = 40, the columns at y = 65.
      EXPECT_EQ(c[6].value("y", -1), 40);
      EXPECT_EQ(c[7].value("y", -1), 65);
    }
  }
  // The skin's value outlives the test, so it goes back to 20 for tests that run later in the same
  // process.
  eSkin::getActive()->setValue("fontsize", "20");
}

TEST(SysInfScreen, ClosedByGreenOrExitOrItsExitOperation) {
  struct Case {
    const char* what;
    const char* keys;
    // True for the case without keys: the dialog is then closed from inside its wait, by a call to
    // exit().
    bool callExit;
    int result;
  } cases[] = {
      {"the green key presses OK", "green", false, eWidget::resultAccept},
      {"ok on the focused OK button", "ok", false, eWidget::resultAccept},
      {"the exit key", "exit", false, eWidget::resultExit},
      {"exit() accepts", "", true, eWidget::resultAccept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolkit::Driver d;
    if (*c.keys) d.keys(c.keys);
    int waits = 0;
    eSysInfDialog dlg;
    // Counts the waits and, for the exit() case, closes the dialog during the first one. The hook
    // is set before exec() because that is where the wait happens. The cast fits since the dialog
    // is the widget being waited on.
    d.onWait = [&](eWidget& w, int) {
      ++waits;
      if (c.callExit && waits == 1) static_cast<eSysInfDialog&>(w).exit();
    };
    dlg.show();
    EXPECT_EQ(dlg.exec(), c.result);
    // One wait means that a single key or call closed the dialog and that it did not start waiting
    // again.
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(d.debug.empty());
  }
}

// The text of a window's i-th child in the dump.
std::string childText(const json& win, std::size_t i) {
  // at() throws for a missing child, so callers check the number of children first; a child
  // without a text gives "".
  return win.at("children").at(i).value("text", "");
}

// A catalogue that translates every text of the screen, as looked up or not: only the button's
// may change.
const char* const everyTextInGerman = R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

msgid "OK"
msgstr "Bestätigen"

msgid "Info"
msgstr "Auskunft"

msgid "MTD blocks:"
msgstr "MTD-Blöcke:"

msgid "Mounts:\n\n"
msgstr "Einhängepunkte:\n\n"

msgid "dev:\n"
msgstr "Gerät:\n"

msgid "size\n"
msgstr "Größe\n"

msgid "erasesize\n"
msgstr "Löschgröße\n"

msgid "name\n"
msgstr "Name\n"

msgid "Filesystem"
msgstr "Dateisystem"

msgid "Size"
msgstr "Größe"

msgid "Used"
msgstr "Belegt"

msgid "Avail."
msgstr "Frei"

msgid "Use%"
msgstr "Bel.%"

msgid "Mounted"
msgstr "Eingehängt"

msgid "%-35s\n"
msgstr "%-30s\n"

msgid "%-06s  %-06s  %-06s  %-04s %-50s\n"
msgstr "%s %s %s %s %s\n"
)";

TEST(SysInfScreen, InGermanOnlyTheButtonIsTranslated) {
  const PartitionTable parts = readPartitionTable("/proc/mtd");
  const struct {
    const char* what;
    bool own;            // the catalogue above, else the plug-in's German one
    const char* button;  // the button's text in it
  } cases[] = {
      {"the plug-in's German catalogue", false, "OK"},
      {"a catalogue that translates every text", true, "Bestätigen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the inner block so that the folder of the own catalogue still exists while
    // the dialog is built and until the default catalogue is back.
    TempDir catalogue;
    ASSERT_TRUE(c.own ? testsupport::useOwnCatalogue(catalogue, everyTextInGerman)
                      : testsupport::useGermanCatalogue());
    json win;
    {
      // The dialog is described straight after its construction, without show() or exec(), so its
      // texts and its children have to be complete by then.
      toolkit::Driver d;
      eSysInfDialog dlg;
      win = testsupport::describe(dlg);
    }
    // Comes before the checks: the assertion on the number of children can leave the test early,
    // and later tests must not run with the German texts.
    testsupport::useDefaultCatalogue();
    EXPECT_EQ(win.value("text", ""), "Info");
    const json& children = win.at("children");
    ASSERT_EQ(children.size(), 9u);
    EXPECT_EQ(childText(win, 0), c.button);
    EXPECT_EQ(childText(win, 1), "MTD blocks:");
    EXPECT_EQ(childText(win, 2), parts.number);
    EXPECT_EQ(childText(win, 3), parts.size);
    EXPECT_EQ(childText(win, 4), parts.erasesize);
    EXPECT_EQ(childText(win, 5), parts.name);
    EXPECT_EQ(childText(win, 6), "Mounts:\n\n");
    EXPECT_EQ(childText(win, 7).substr(0, fsHeader.size()), fsHeader);
    EXPECT_EQ(childText(win, 8).substr(0, detailsHeader.size()), detailsHeader);
  }
}

// ---- the screen on device images -----------------------------------------------------------

// The system info window of a run: the first wait on it.
json sysInfWindow(const testsupport::HostRun& run) {
  for (const json& w : run.waits())
    if (w.at("window").value("type", "") == "eSysInfDialog") return w.at("window");
  // A run that never reached the screen gives a null value; callers test is_object() and print the
  // run's error output.
  return json();
}

// A device of our maker with the given flash table and a df printing the given listing.
void makeDevice(const TempDir& dir, const std::string& mtdFixture, const std::string& listing) {
  dir.write(".version", readFile(std::string(EXTRAMENU_SOURCE_DIR) + "/devices/typical/.version"));
  dir.write("proc/mtd", readFile(fixture(mtdFixture)));
  // The quoted 'EOF' keeps the shell from expanding dollar signs or backquotes in the listing. The
  // listing must end with a newline, or the closing EOF would be glued to its last line. Mode 0755
  // lets the script run as a command.
  dir.write("bin/df", "#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\n", 0755);
  dir.mkdir("var/tmp");
}

TEST(SysInfDevice, FourPartitionsThreeFileSystemsAndAPlantedTemporaryFileLeftAlone) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox here";
  TempDir dir;
  const std::string listing = readFile(fixture("df-three-file-systems.txt"));
  makeDevice(dir, "mtd-four-partitions.txt", listing);
  // A link at the old fixed name of df's listing, to a file it must neither read nor write.
  const std::string victim = "Filesystem Size Used Available Use% Mounted on\nPLANTED 1 2 3 4 /x\n";
  dir.write("var/victim", victim);
  // The target is absolute, so it means the device's own /var/victim when the program follows it
  // inside the sandbox. The checks below read the same file from outside, through dir.
  dir.symlink("/var/victim", "var/tmp/df.tmp");

  const testsupport::HostRun run =
      testsupport::runHost({"--device", dir.path(), "--keys", "4,green"});
  EXPECT_LT(run.status, 128) << run.err;
  const json win = sysInfWindow(run);
  ASSERT_TRUE(win.is_object()) << run.err;

  // F = 20, M = 5, D = 5: the columns at y = 25 and 100 high; the mount caption at (5, 120),
  // 240 x 100; its columns at y = 145, 100 high.
  const PartitionTable parts = readPartitionTable(fixture("mtd-four-partitions.txt").c_str());
  // The header and four partitions; the mount table below starts at 2 and has three rows, which
  // also gives 5.
  ASSERT_EQ(parts.lines, 5);
  const MountTable mounts = expectedMounts(listing);
  ASSERT_EQ(mounts.lines, 5);
  expectScreen(win, 20, parts, mounts.filesystem, mounts.details);
  // The expected partition table comes from the reader under test, so the names are also compared
  // with a text written out by hand.
  EXPECT_EQ(childText(win, 5),
            "name\n\"boot loader\" \n\"kernel\"  \n\"root fs\" \n\"var data\" \n");
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_EQ(childText(win, i).find("PLANTED"), std::string::npos);

  // Nothing was written through the link, nothing left in /var/tmp.
  EXPECT_EQ(readFile(dir / "var/victim"), victim);
  // The overloads with an error code return false or an empty path if the link is gone, so the
  // expectations fail in the normal way instead of an exception ending the test.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "var/tmp/df.tmp", ec));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "var/tmp/df.tmp", ec), "/var/victim");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "var/tmp"))
    left.push_back(e.path().filename().string());
  // Comparing the whole list finds a leftover file under any name, and also a removed link.
  EXPECT_EQ(left, std::vector<std::string>{"df.tmp"});
}

TEST(SysInfDevice, SampleImages) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "no device sandbox here";
  struct Case {
    const char* image;
    const char* keys;  // the hostile box shows the creator notice first
    // Includes the header: 10 stands for nine partitions, and 1 for a table with no rows.
    int partitionLines;
    bool mounts;
  } cases[] = {
      {"typical", "4,green", 10, true},
      {"hostile", "ok,4,green", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    TempDir tmp;
    const std::string dir = tmp / c.image;
    ASSERT_TRUE(testsupport::copyDeviceImage(c.image, dir));
    const testsupport::HostRun run = testsupport::runHost({"--device", dir, "--keys", c.keys});
    EXPECT_LT(run.status, 128) << run.err;
    const json win = sysInfWindow(run);
    ASSERT_TRUE(win.is_object()) << run.err;
    const std::string mtd = dir + "/proc/mtd";
    // Reads the image's table from outside the sandbox with the same reader, so the labels are
    // compared with what that file yields; the count on the next line is the part fixed by hand.
    const PartitionTable parts = readPartitionTable(mtd.c_str());
    EXPECT_EQ(parts.lines, c.partitionLines);
    const std::string fsText = childText(win, 7);
    const std::string detailsText = childText(win, 8);
    expectScreen(win, 20, parts, fsText, detailsText);
    // BusyBox's df lists the sandbox's mounts; the hostile df fails: headers only.
    if (c.mounts) {
      // More than the header: at least one mount was listed. The exact rows depend on the sandbox,
      // so they are not compared.
      EXPECT_GT(lines(fsText).size(), 1u);
    } else {
      EXPECT_EQ(fsText, fsHeader);
    }
    EXPECT_EQ(detailsText.substr(0, detailsHeader.size()), detailsHeader);
  }
}

}  // namespace
