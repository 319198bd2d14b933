// The stream of frames from the run inside: whatever the reads' sizes, the host outside gets
// the same frames, and a dump's pieces make up its bytes in order, also when the caller takes
// the rest of a dump's frame off the stream itself; the dump's bytes as the terminal gets them.
#include "frames.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "text.h"

namespace {

using host::frames::Kind;

std::string frame(Kind kind, const std::string& payload) {
  return host::frames::header(kind, payload.size()) + payload;
}

// A scene, a dump of several frames and one of none, a debug line between them.
const std::string bigDump = std::string(70000, 'x') + "\n";
const std::string stream = frame(Kind::scene, "{\"a\":1}") + frame(Kind::dump, bigDump) +
                           frame(Kind::debug, "1 hello") + frame(Kind::dump, "") +
                           frame(Kind::dump, "{\"event\":\"return\"}\n") + frame(Kind::warn, "w");

struct Seen {
  std::string dump;
  std::vector<std::string> others;
};

void take(host::frames::Reader& reader, Seen& seen) {
  while (auto f = reader.next()) {
    if (f->kind == Kind::dump) {
      seen.dump += f->payload;
    } else {
      seen.others.push_back(std::to_string(static_cast<int>(f->kind)) + ":" +
                            std::string(f->payload));
    }
  }
}

TEST(Frames, AnySplitOfTheStreamGivesTheSameFrames) {
  const std::vector<std::string> expected{"1:{\"a\":1}", "3:1 hello", "5:w"};
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    host::frames::Reader reader;
    Seen seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      take(reader, seen);
    }
    EXPECT_EQ(seen.dump, bigDump + "{\"event\":\"return\"}\n") << piece;
    EXPECT_EQ(seen.others, expected) << piece;
  }
}

TEST(Frames, TheRestOfADumpIsLeftOnThePipeForTheCaller) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The whole stream fits the pipe's default size only in parts: written as it is read.
  host::frames::Reader reader;
  Seen seen;
  std::size_t written = 0;
  std::string spliced;
  while (written < stream.size() || reader.dumpLeft() > 0) {
    if (written < stream.size()) {
      const std::size_t n = std::min<std::size_t>(stream.size() - written, 16384);
      ASSERT_EQ(::write(fds[1], stream.data() + written, n), static_cast<ssize_t>(n));
      written += n;
    }
    if (const std::size_t left = reader.dumpLeft()) {
      std::string part(std::min<std::size_t>(left, 16384), '\0');
      const ssize_t n = ::read(fds[0], part.data(), part.size());
      ASSERT_GT(n, 0);
      seen.dump += part.substr(0, static_cast<std::size_t>(n));
      spliced += part.substr(0, static_cast<std::size_t>(n));
      reader.skipped(static_cast<std::size_t>(n));
    } else {
      ASSERT_GT(reader.readFrom(fds[0]), 0);
    }
    take(reader, seen);
  }
  ::close(fds[1]);
  while (reader.readFrom(fds[0]) > 0) take(reader, seen);
  ::close(fds[0]);
  EXPECT_EQ(seen.dump, bigDump + "{\"event\":\"return\"}\n");
  EXPECT_EQ(seen.others, (std::vector<std::string>{"1:{\"a\":1}", "3:1 hello", "5:w"}));
  // Most of the big frame was left for the caller, not read into the reader's buffer.
  EXPECT_GT(spliced.size(), bigDump.size() / 2);
}

// A frame far larger than the pipe, written while a timer's signal keeps interrupting the
// blocked writes: each short write is resumed where it ended, header and payload in order; an
// empty payload is a header alone.
TEST(Frames, TheWriterSendsEachFrameWholeThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread drain([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  // No SA_RESTART: a write blocked on the full pipe returns what it wrote so far.
  struct sigaction tick {};
  tick.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &before), 0);
  const itimerval often{{0, 200}, {0, 200}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
  host::frames::Writer writer(fds[1]);
  EXPECT_TRUE(writer.send(Kind::debug, "1 hello"));
  EXPECT_TRUE(writer.send(Kind::dump, big));
  EXPECT_TRUE(writer.send(Kind::dump, ""));
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);
  EXPECT_EQ(got, frame(Kind::debug, "1 hello") + frame(Kind::dump, big) + frame(Kind::dump, ""));
}

TEST(Frames, AStreamOfNoFramesIsRefused) {
  for (const std::string& bad :
       {std::string(40, 'x'), std::string("dump 1x\n"), std::string("nothing 3\nabc"),
        std::string("dump 99999999999\n")}) {
    host::frames::Reader reader;
    reader.feed(bad);
    EXPECT_THROW(reader.next(), std::runtime_error) << bad;
  }
}

}  // namespace

namespace {

// The dump's text as the terminal gets it, from the whole text at once: a C1 control or a
// bidirectional control as JSON's escape, every other byte as it is.
std::string forTerminal(const std::string& text) {
  static const std::vector<std::pair<std::string, std::string>> controls = [] {
    std::vector<std::pair<std::string, std::string>> c;
    for (int cp = 0x80; cp < 0xA0; ++cp) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", cp);
      c.emplace_back(std::string{'\xc2', static_cast<char>(cp)}, escape);
    }
    c.emplace_back("\xd8\x9c", "\\u061c");
    for (const int low : {0x8e, 0x8f, 0xaa, 0xab, 0xac, 0xad, 0xae}) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u20%02x", low - 0x80);
      c.emplace_back(std::string{'\xe2', '\x80', static_cast<char>(low)}, escape);
    }
    for (const int low : {0xa6, 0xa7, 0xa8, 0xa9}) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u20%02x", low - 0x40);
      c.emplace_back(std::string{'\xe2', '\x81', static_cast<char>(low)}, escape);
    }
    return c;
  }();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [bytes, escape] : controls) {
      if (text.compare(i, bytes.size(), bytes) == 0) {
        out += escape;
        i += bytes.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace

// Each control at every distance from a piece's start and end, among ASCII runs longer and
// shorter than a machine word and characters that pass (an e acute, a euro sign, an emoji and
// U+2010, whose bytes begin like a bidirectional control's), in two pieces split anywhere.
TEST(DumpForTerminal, ControlsAreEscapedWhereverThePiecesBreak) {
  const std::vector<std::string> sensitive = {"\xc2\x80",    "\xc2\x9b",     "\xc2\x9f",
                                              "\xd8\x9c",    "\xe2\x80\x8e", "\xe2\x80\xae",
                                              "\xe2\x81\xa9"};
  const std::vector<std::string> passing = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x93\xba",
                                            "\xe2\x80\x90", "\xc2\xa0"};
  for (const std::string& control : sensitive) {
    for (const std::string& other : passing) {
      for (std::size_t run = 0; run <= 19; run += 3) {
        const std::string text = std::string(run, 'a') + control + "\"x\":" + other +
                                 std::string(17 - run % 9, 'b') + control + other;
        const std::string expected = forTerminal(text);
        ASSERT_NE(expected, text);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
          host::JsonForTerminal pass;
          std::string out;
          const auto write = [&out](std::string_view part) { out += part; };
          pass.pass(std::string_view(text).substr(0, cut), write);
          pass.pass(std::string_view(text).substr(cut), write);
          ASSERT_EQ(out, expected) << "run " << run << ", cut at " << cut;
        }
      }
    }
  }
}
