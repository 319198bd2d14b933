// The stream of frames from the run inside: whatever the reads' sizes, the host outside gets
// the same frames, and a dump's pieces make up its bytes in order, also when the caller takes
// the rest of a dump's frame off the stream itself.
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
