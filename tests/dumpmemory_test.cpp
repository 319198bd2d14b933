// What the dump costs in memory and what it does when memory runs out: this program counts
// every operator new and can make one of them fail, and drives the host program's event log
// in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "eventlog.h"
#include "fd.h"
#include "runtime.h"
#include "testsupport.h"
#include "toolkit.h"

namespace {

// Allocations still allowed before one fails; negative: none fails.
long allowedAllocations = -1;
// While counting: the bytes allocated and not yet freed, and their highest mark.
bool counting = false;
long liveBytes = 0;
long peakBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (allowedAllocations == 0) throw std::bad_alloc();
  if (allowedAllocations > 0) --allowedAllocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (counting) {
    liveBytes += static_cast<long>(malloc_usable_size(p));
    if (liveBytes > peakBytes) peakBytes = liveBytes;
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p && counting) liveBytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using nlohmann::json;

// A window with a list of plain rows, as the scan log screen has, then odd rows beyond ASCII.
struct ListWindow {
  explicit ListWindow(int plainRows, int oddRows = 0) {
    window.setText("Scan log");
    auto* list = new eListBox<eListBoxEntryText>(&window);
    for (int i = 0; i < plainRows; ++i)
      new eListBoxEntryText(list, std::to_string(i) + " [scan] 12187 H 27500 3/4: found\n");
    for (int i = 0; i < oddRows; ++i)
      new eListBoxEntryText(list, std::to_string(i) + " \xc3\xa4 \xff row\n");
  }
  eWindow window{0};
};

// Starts counting from zero; returns the peak once f has run.
template <class F>
long peakWhile(F f) {
  liveBytes = peakBytes = 0;
  counting = true;
  f();
  counting = false;
  return peakBytes;
}

TEST(DumpMemory, AListOfAHundredThousandEntriesCostsNoMoreThanTheBuffer) {
  ListWindow big(100000);
  toolkit::JsonWriter writer([](std::string_view) {});
  const long peak = peakWhile([&] {
    toolkit::describe(big.window, writer);
    writer.flush();
  });
  // The class names of the window and the list, nothing per entry.
  EXPECT_LT(peak, 4096) << "bytes held while the list was written";

  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  host::EventLog log([fd](std::string_view bytes) { return host::writeAll(fd, bytes); });
  log.key(rcOk);  // makes the log's buffer
  const long logPeak = peakWhile([&] { log.wait(big.window, 1); });
  EXPECT_LT(logPeak, 4096) << "bytes held while the event was written";
  ::close(fd);
}

// Answers every wait with exit after the event log has written the window.
struct LoggingKeys : toolkit::KeySource {
  explicit LoggingKeys(host::EventLog& events) : log(events) {}
  int nextKey(eWidget& window, int depth) override {
    log.wait(window, depth);
    return rcExit;
  }
  host::EventLog& log;
};

TEST(DumpMemory, AnAllocationThatFailsWhileAWindowIsWrittenLeavesTheLoopAsBadAlloc) {
  // More than the log's buffer holds before the odd rows, so that some of an event has gone
  // out when an allocation fails (the list's type name is made after its rows).
  constexpr int plainRows = 2 * host::EventLog::frameCapacity / 40;
  ListWindow screen(plainRows, 3);
  new eButton(&screen.window);
  testsupport::TempDir tmp;
  const std::string path = tmp / "dump.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  host::EventLog log([fd](std::string_view bytes) { return host::writeAll(fd, bytes); });
  LoggingKeys keys(log);
  toolkit::KeySource* previous = toolkit::setKeySource(&keys);

  // Each round lets one more allocation succeed, until the window is written whole: first from
  // the start, then again once what lasts (the log's buffer) has been made, so that each
  // allocation made while an event is written fails in turn.
  int failed = 0;
  const auto untilWritten = [&] {
    for (long allowed = 0; allowed < 1000; ++allowed) {
      allowedAllocations = allowed;
      try {
        screen.window.exec();
        allowedAllocations = -1;
        return true;
      } catch (const std::bad_alloc&) {
        ++failed;
      }
      allowedAllocations = -1;
    }
    return false;
  };
  const bool written = untilWritten() && untilWritten();
  toolkit::setKeySource(previous);
  ::close(fd);
  ASSERT_TRUE(written);
  EXPECT_GT(failed, 0) << "no allocation on the way was made to fail";
  EXPECT_TRUE(toolkit::modalStack().empty());

  // Every line is the whole event or the start of it that went out before the failure: a
  // failed event never runs into the next one.
  std::istringstream lines(testsupport::readFile(path));
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_FALSE(all.empty());
  const std::string whole = all.back();
  const json event = json::parse(whole);
  EXPECT_EQ(event["event"], "wait");
  EXPECT_EQ(event["window"]["children"][0]["entries"].size(), plainRows + 3U);
  int torn = 0;
  for (const std::string& line : all) {
    EXPECT_EQ(whole.compare(0, line.size(), line), 0) << line.substr(0, 200);
    torn += line.size() < whole.size();
  }
  EXPECT_GT(torn, 0) << "no event was cut off after part of it had gone out";
}

}  // namespace
