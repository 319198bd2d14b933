// The scanning and column making that the screens' reading steps share: the words of a line as
// a byte-by-byte scan finds them, and column texts made in place as appendPaddedLine makes them.
#include "textscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The words of text, one byte at a time: runs of bytes that are not white space.
std::vector<std::string_view> wordsByBytes(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isScanSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isScanSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Lines of every length up to three blocks of the word scan and beyond, of bytes that sit on
// either side of white space: 8 and 14 around \t to \r, '!' and 0x1f around the blank, NUL, and
// bytes beyond ASCII, whose top bit must not count.
std::vector<std::string> mixedLines() {
  static const char alphabet[] = {' ', '\t', '\n', '\v',   '\f',   '\r',   '\x08', '\x0e', '\x1f',
                                  '!', 'a',  '\0', '\x80', '\xa0', '\x89', '\xff', '\x8d'};
  std::mt19937 random(2026);
  std::vector<std::string> lines;
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int variant = 0; variant < 40; ++variant) {
      std::string line;
      // Some lines in long runs of one kind, so that words and gaps cross the blocks' edges.
      const bool runs = variant % 2 == 1;
      char c = 'a';
      for (std::size_t i = 0; i < length; ++i) {
        if (!runs || random() % 9 == 0) c = alphabet[random() % sizeof alphabet];
        line += c;
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(LineScanning, WordsAreThoseOfAByteByByteScan) {
  for (const std::string& line : mixedLines()) {
    SCOPED_TRACE(testing::PrintToString(line));
    const std::vector<std::string_view> want = wordsByBytes(line);
    for (const std::size_t count : {0u, 1u, 3u, 6u, 200u}) {
      std::vector<std::string_view> got(count, std::string_view("unset"));
      scanWords(line, got.data(), count);
      for (std::size_t k = 0; k < count; ++k) {
        // A word beyond the last is empty.
        const std::string_view expected = k < want.size() ? want[k] : std::string_view();
        ASSERT_EQ(got[k], expected) << "word " << k << " of " << count;
        // Each word is a view into the line itself, where the word stands.
        if (!expected.empty()) {
          ASSERT_EQ(got[k].data(), expected.data()) << "word " << k;
        }
      }
    }
    // scanWord in turn finds the same words.
    std::string_view rest = line;
    for (const std::string_view& w : want) ASSERT_EQ(scanWord(rest), w);
    ASSERT_TRUE(scanWord(rest).empty());
  }
}

TEST(LineScanning, TheWordsOfWholeLinesAreThoseOfEachLineOnItsOwn) {
  // The mixed lines one after another (their own line ends make more lines), then a last one
  // without a line end, which is never scanned.
  std::string text;
  for (const std::string& line : mixedLines()) text += line + '\n';
  const std::size_t lastEnd = text.size();
  text += "no line end";
  struct Case {
    std::size_t count;
    std::size_t maxLines;
    std::size_t most;
  };
  for (const Case c : {Case{6, 64, 1023}, Case{1, 1, 1023}, Case{3, 7, 1023}, Case{200, 64, 1023},
                       Case{0, 5, 1023}, Case{6, 64, 120}, Case{6, 64, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " words, " << c.maxLines << " lines, most " << c.most);
    std::vector<std::string_view> got(c.count * c.maxLines);
    std::size_t at = 0;
    for (;;) {
      std::fill(got.begin(), got.end(), std::string_view("unset"));
      const ScannedLines scanned =
          scanLineWords(std::string_view(text).substr(at), c.most, got.data(), c.count, c.maxLines);
      ASSERT_LE(scanned.lines, c.maxLines);
      std::size_t from = at;
      for (std::size_t i = 0; i < scanned.lines; ++i) {
        const std::size_t end = text.find('\n', from) + 1;
        const std::string_view line = std::string_view(text).substr(from, end - from);
        ASSERT_LE(line.size(), c.most);
        const std::vector<std::string_view> want = wordsByBytes(line);
        for (std::size_t k = 0; k < c.count; ++k) {
          const std::string_view expected = k < want.size() ? want[k] : std::string_view();
          const std::string_view word = got[i * c.count + k];
          ASSERT_EQ(word, expected) << "word " << k << " of the line at " << from;
          if (!expected.empty()) {
            ASSERT_EQ(word.data(), expected.data());
          }
        }
        from = end;
      }
      ASSERT_EQ(at + scanned.bytes, from);
      at = from;
      if (scanned.lines == 0) break;
    }
    // The scan ends at the text after the last line end, or before a line longer than most.
    if (at != lastEnd) {
      ASSERT_LT(at, lastEnd);
      ASSERT_GT(text.find('\n', at) + 1 - at, c.most);
    }
  }
}

TEST(LineScanning, ASpaceMaskByteIsWhiteSpaceExactlyAsTheScanSeesIt) {
  // Every byte value in every position of a word: no byte's test reaches another byte.
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < 8; ++at) {
      unsigned char bytes[8];
      for (std::size_t i = 0; i < 8; ++i) bytes[i] = i == at ? value : 'x';
      std::uint64_t word;
      std::memcpy(&word, bytes, sizeof word);
      const std::uint64_t mask = scan_detail::spaceMask(word);
      const bool space = isScanSpace(static_cast<char>(value));
      ASSERT_EQ(mask != 0, space) << value << " at " << at;
      if (space) {
        ASSERT_EQ(scan_detail::firstMarked(mask), at) << value;
      }
    }
  }
}

TEST(LineScanning, APartIsFoundWhereFindFindsIt) {
  // Texts of every length around the 16 positions tested at once, with the part at every place,
  // cut short at either end, and look-alikes that share its first and last byte; the empty part,
  // parts of one byte, of two and of sixteen, and a longer one, which memmem looks for.
  const std::string parts[] = {"start at", "", "s", "st", "0123456789abcdef", "0123456789abcdefg"};
  std::mt19937 random(11);
  for (const std::string& part : parts) {
    for (std::size_t length = 0; length <= 70; ++length) {
      for (int variant = 0; variant < 60; ++variant) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "sta t\0x"[random() % 8];
        if (variant % 3 == 0 && length >= part.size()) {
          const std::size_t at = random() % (length - part.size() + 1);
          text.replace(at, part.size(), part);
        } else if (variant % 3 == 1 && length >= part.size() && part.size() > 2) {
          std::string lookalike = part;
          lookalike[1 + random() % (part.size() - 2)] ^= 1;
          text.replace(random() % (length - part.size() + 1), part.size(), lookalike);
        }
        SCOPED_TRACE(testing::PrintToString(text) + " " + part);
        // A copy in a block of its exact size, so that a read beyond the text is caught under
        // AddressSanitizer.
        const std::vector<char> exact(text.begin(), text.end());
        const std::string_view view(exact.data(), exact.size());
        ASSERT_EQ(holdsText(view, part), view.find(part) != std::string_view::npos);
      }
    }
  }
}

// The column as appendPaddedLine makes it, line by line.
struct Fields {
  std::string a, b;
};

std::string paddedByAppending(const std::vector<Fields>& rows) {
  eString column;
  for (const Fields& r : rows) appendPaddedLine(column, {{r.a, 6, 2}, {r.b, 50, 0}});
  return column;
}

TEST(ColumnText, LinesAreThoseOfAppendPaddedLineThroughEveryGrowth) {
  // Enough lines for the column to grow from its first block past the size where it asks for
  // huge pages, and out of its first large block; fields shorter than, as long as and longer
  // than their widths, and empty ones.
  std::mt19937 random(7);
  std::vector<Fields> rows;
  for (int i = 0; i < 250000; ++i) {
    const std::size_t a = random() % 10, b = i % 1000 == 0 ? 70000 : random() % 60;
    rows.push_back({std::string(a, static_cast<char>('a' + i % 26)), std::string(b, 'z')});
  }
  ColumnText made;
  for (const Fields& r : rows) made.addLine({{r.a, 6, 2}, {r.b, 50, 0}});
  const eString text = made.take();
  EXPECT_GT(text.size(), 16u * 1024 * 1024);
  EXPECT_EQ(text, paddedByAppending(rows));
  // Taken: the column starts anew.
  EXPECT_TRUE(made.take().empty());
  made.addLine({{"x", 2, 0}});
  EXPECT_EQ(made.take(), "x \n");
}

TEST(ColumnText, ShortTextsAreCopiedWhole) {
  // Each length that copyText moves in its own way, over blanks.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
    std::string out(48, '.');
    copyText(out.data() + 3, text);
    EXPECT_EQ(out, "..." + text + std::string(45 - n, '.')) << n;
  }
}

}  // namespace
