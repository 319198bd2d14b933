// The capture of a box (devices/capture): run on each sample image in the device sandbox, by
// BusyBox's sh with nothing but BusyBox's applets and the image's own tools on PATH, as on a
// box; its archive unpacked as devices/README.md says; and the captured image run through
// every screen, which must show what the sample itself shows (process ids and the run's own
// processes aside).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

using nlohmann::json;
using testsupport::HostRun;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

constexpr char kBusybox[] = "/bin/busybox";
// Where the image's bin/ is in the sandbox, and the archive that the capture writes there.
constexpr char kDeviceBin[] = "/run/extramenu/device-bin";
constexpr char kArchive[] = "var/box.tar";
constexpr char kArchiveBegin[] = "--- box.tar in base64 ---";
constexpr char kArchiveEnd[] = "--- end of box.tar ---";

struct Sample {
  const char* name;
  // Every screen opened and closed once (the creator notice first where it shows).
  const char* keys;
  // A process of the box's own that its process list shows, or null.
  const char* service;
};
const Sample kSamples[] = {
    {"typical", "1,exit,2,exit,3,exit,4,green,exit", "scand 86400"},
    {"other-maker", "ok,1,exit,2,exit,3,exit,4,green,exit", nullptr},
    {"hostile", "ok,1,exit,2,exit,3,exit,4,green,exit", nullptr},
};

void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.name; }

// BusyBox's applets, as a box has them.
std::vector<std::string> busyboxApplets() {
  std::vector<std::string> names;
  std::FILE* p = ::popen((std::string(kBusybox) + " --list").c_str(), "r");
  if (!p) return names;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  ::pclose(p);
  return names;
}

// Turns the copy of a sample at dir into one that captures itself when it starts: the capture
// script and a link for every BusyBox applet that the image does not bring itself go to its
// bin/; its own rcS (if any) moves there too, and the new rcS runs it and then the capture,
// with PATH holding the image's bin/ alone. The sandbox never writes the image (its /var is
// its own), so the archive comes out on the output, in base64 between two marker lines.
void prepareCapture(const std::string& dir) {
  fs::create_directories(dir + "/bin");
  fs::copy_file(std::string(EXTRAMENU_SOURCE_DIR) + "/devices/capture", dir + "/bin/capture");
  for (const std::string& applet : busyboxApplets()) {
    const std::string link = dir + "/bin/" + applet;
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) fs::create_symlink(kBusybox, link);
  }
  const std::string rcS = dir + "/etc/init.d/rcS";
  const std::string bin = kDeviceBin;
  std::string script = "#!/bin/sh\n";
  if (testsupport::exists(rcS)) {
    fs::rename(rcS, dir + "/bin/box-rcS");
    script += "/bin/sh " + bin + "/box-rcS\n";
  }
  script += "PATH=" + bin + " " + kBusybox + " sh " + bin + "/capture /" + kArchive + "\n";
  script += std::string("echo ") + kArchiveBegin + "\n" + kBusybox + " base64 /" + kArchive +
            "\necho " + kArchiveEnd + "\n";
  fs::create_directories(dir + "/etc/init.d");
  std::FILE* f = std::fopen(rcS.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  ::chmod(rcS.c_str(), 0755);
}

const json* findType(const json& w, const std::string& type) {
  if (w.value("type", "") == type) return &w;
  for (const auto& c : w["children"]) {
    if (const json* f = findType(c, type)) return f;
  }
  return nullptr;
}

// A row of the process list without its process id: BusyBox prints "%5u %-8.8s %s".
std::string withoutPid(const std::string& row) {
  std::size_t i = row.find_first_not_of(' ');
  if (i == std::string::npos) return row;
  const std::size_t digits = row.find_first_not_of("0123456789", i);
  return digits == i ? row : row.substr(digits == std::string::npos ? row.size() : digits);
}

// True for a row of the run itself rather than of the box: bubblewrap, the run inside, the
// start scripts, the capture, and the shell and ps that list the processes.
bool isRunsOwn(const std::string& row) {
  for (const char* mark : {"bwrap", "extramenu-inside", "/run/extramenu/", " sh -c ps"})
    if (row.find(mark) != std::string::npos) return true;
  std::string command = row;
  while (!command.empty() && (command.back() == '\n' || command.back() == ' ')) command.pop_back();
  return command.size() >= 3 && command.compare(command.size() - 3, 3, " ps") == 0;
}

// A window as the comparison sees it: a process list holds the box's rows without their ids.
json normalised(json w) {
  if (w.value("type", "") == "ePsDialog") {
    for (auto& child : w["children"]) {
      if (!child.contains("entries")) continue;
      json kept = json::array();
      for (const auto& e : child["entries"]) {
        const std::string text = e.value("text", "");
        if (isRunsOwn(text)) continue;
        json entry = e;
        entry["text"] = withoutPid(text);
        kept.push_back(entry);
      }
      child["entries"] = kept;
      child.erase("current");
    }
  }
  return w;
}

class Capture : public ::testing::TestWithParam<Sample> {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
    if (!testsupport::exists(kBusybox)) GTEST_SKIP() << "no " << kBusybox;
  }
};

TEST_P(Capture, CapturedImageShowsWhatTheBoxShows) {
  const Sample& sample = GetParam();
  TempDir tmp;
  const std::string source = std::string(EXTRAMENU_SOURCE_DIR) + "/devices/" + sample.name;

  // The capture, on a copy of the sample that captures itself as it starts.
  const std::string box = tmp / "box";
  ASSERT_TRUE(testsupport::copyDeviceImage(sample.name, box));
  prepareCapture(box);
  const std::string log = tmp / "capture.log";
  const HostRun capture = testsupport::runHost({"--device", box, "--keys", "", "--log", log});
  ASSERT_EQ(capture.status, 0) << capture.err;
  EXPECT_NE(capture.err.find("capture: wrote /" + std::string(kArchive)), std::string::npos)
      << capture.err;
  EXPECT_EQ(capture.err.find("capture: "), capture.err.find("capture: wrote")) << capture.err;
  EXPECT_EQ(capture.err.find("ended with status"), std::string::npos) << capture.err;
  EXPECT_FALSE(testsupport::exists(box + "/" + kArchive)) << "the image was written";
  {
    const std::string text = testsupport::readFile(log);
    const std::size_t begin = text.find(std::string(kArchiveBegin) + "\n");
    const std::size_t end = text.find(kArchiveEnd);
    ASSERT_NE(begin, std::string::npos) << capture.err;
    ASSERT_NE(end, std::string::npos) << capture.err;
    const std::size_t from = begin + std::strlen(kArchiveBegin) + 1;
    std::ofstream(tmp / "box.tar.b64") << text.substr(from, end - from);
    const std::string decode = std::string(kBusybox) + " base64 -d '" + tmp / "box.tar.b64" +
                               "' > '" + tmp / "box.tar" + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  }

  // The import, as the README gives it.
  const std::string captured = tmp / "captured";
  fs::create_directory(captured);
  const std::string untar = "tar -xf '" + tmp / "box.tar" + "' -C '" + captured + "'";
  ASSERT_EQ(std::system(untar.c_str()), 0) << untar;

  // The files that the plug-in reads, byte for byte; what the box lacks stays missing, but for
  // the partition table: a box without flash gives an empty one (which shows alike).
  if (testsupport::exists(source + "/proc/mtd")) {
    EXPECT_EQ(testsupport::readFile(captured + "/proc/mtd"),
              testsupport::readFile(source + "/proc/mtd"));
  }
  EXPECT_TRUE(fs::is_regular_file(captured + "/proc/mtd"));
  for (const char* file : {".version", "proc/meminfo", "proc/mounts", "var/scaning.log"}) {
    SCOPED_TRACE(file);
    const std::string want = source + "/" + file;
    EXPECT_EQ(testsupport::exists(captured + "/" + file), testsupport::exists(want));
    EXPECT_EQ(fs::is_directory(captured + "/" + file), fs::is_directory(want));
    if (fs::is_regular_file(want)) {
      EXPECT_EQ(testsupport::readFile(captured + "/" + file), testsupport::readFile(want));
    }
  }
  EXPECT_TRUE(fs::is_directory(captured + "/var/tmp"));
  for (const char* tool : {"bin/ps", "bin/df"})
    EXPECT_EQ(::access((captured + "/" + tool).c_str(), X_OK), 0) << tool;

  // Every screen, on the captured image and on a fresh copy of the sample.
  const std::string original = tmp / "original";
  ASSERT_TRUE(testsupport::copyDeviceImage(sample.name, original));
  const HostRun want = testsupport::runHost({"--device", original, "--keys", sample.keys});
  const HostRun got = testsupport::runHost({"--device", captured, "--keys", sample.keys});
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_EQ(got.status, 0) << got.err;
  const auto wantWaits = want.waits();
  const auto gotWaits = got.waits();
  ASSERT_EQ(gotWaits.size(), wantWaits.size());
  bool sawService = sample.service == nullptr;
  for (std::size_t i = 0; i < wantWaits.size(); ++i) {
    SCOPED_TRACE("wait " + std::to_string(i + 1));
    EXPECT_EQ(gotWaits[i].value("depth", 0), wantWaits[i].value("depth", 0));
    const json gotWindow = normalised(gotWaits[i]["window"]);
    EXPECT_EQ(gotWindow, normalised(wantWaits[i]["window"]));
    const json* list = findType(gotWindow, "eListBox<eListBoxEntryText>");
    if (sample.service && list && gotWindow.value("type", "") == "ePsDialog") {
      for (const auto& e : (*list)["entries"])
        sawService = sawService || e.value("text", "").find(sample.service) != std::string::npos;
    }
  }
  EXPECT_TRUE(sawService) << "the process list of the captured image has no " << sample.service;
  EXPECT_EQ(got.debug(), want.debug());
  EXPECT_EQ(got.result(), want.result());
}

INSTANTIATE_TEST_SUITE_P(SampleImages, Capture, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& param) {
                           std::string name = param.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
