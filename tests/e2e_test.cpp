// End to end: the host program runs the real plug-in headless in each sample device image
// (devices/), walks every screen and flow with a key script, and the dump and the image's
// files afterwards are checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sysinf.h"
#include "testsupport.h"

using nlohmann::json;
using testsupport::HostRun;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

const char* const kScanLog = "/var/scaning.log";

// A copy of devices/NAME in a fresh folder, so that a run may delete what it likes.
struct Image {
  TempDir tmp;
  std::string dir;
  explicit Image(const std::string& name) : dir(tmp / name) {
    if (!testsupport::copyDeviceImage(name, dir)) ADD_FAILURE() << "cannot copy " << name;
  }
};

HostRun runOn(const Image& image, const std::string& keys) {
  return testsupport::runHost({"--device", image.dir, "--keys", keys});
}

// Everything below dir by its path there: "dir" for a folder, "-> TARGET" for a link (never
// followed), and a regular file's mode and content.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) {
      out[rel] = "?";
    } else if (S_ISLNK(st.st_mode)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir";
    } else {
      out[rel] = std::to_string(st.st_mode & 07777) + " " + testsupport::readFile(it->path());
    }
  }
  return out;
}

// The system info screen's two mount columns for a listing of df -h.
MountTable mountsOf(const std::string& listing) {
  std::FILE* f = ::fmemopen(const_cast<char*>(listing.data()), listing.size(), "r");
  if (!f) return {};
  const MountTable t = readMountTable(f);
  std::fclose(f);
  return t;
}

// The first child of a window's tree (depth first) with this type.
const json* findType(const json& w, const std::string& type) {
  if (w.value("type", "") == type) return &w;
  for (const auto& c : w["children"]) {
    if (const json* f = findType(c, type)) return f;
  }
  return nullptr;
}

std::vector<const json*> allOfType(const json& w, const std::string& type) {
  std::vector<const json*> out;
  if (w.value("type", "") == type) out.push_back(&w);
  for (const auto& c : w["children"]) {
    auto sub = allOfType(c, type);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

const std::string kList = "eListBox<eListBoxEntryText>";

// The waits, each run of waits on the same window at the same depth (the keys that moved
// within one screen) taken once, by its first wait.
std::vector<json> screens(const HostRun& run) {
  std::vector<json> out;
  for (const auto& w : run.waits()) {
    if (!out.empty() && out.back().value("depth", 0) == w.value("depth", 0) &&
        out.back()["window"].value("type", "") == w["window"].value("type", ""))
      continue;
    out.push_back(w);
  }
  return out;
}

// The types of the screens' windows, in order.
std::vector<std::string> waitTypes(const HostRun& run) {
  std::vector<std::string> t;
  for (const auto& w : screens(run)) t.push_back(w["window"].value("type", ""));
  return t;
}

// The entry texts of the first list box in a window.
std::vector<std::string> listTexts(const json& window) {
  std::vector<std::string> texts;
  if (const json* l = findType(window, kList))
    for (const auto& e : (*l)["entries"]) texts.push_back(e.value("text", ""));
  return texts;
}

// Every run ends as a user's would: the menu left with exit, status 0, nothing stuck.
void expectCleanEnd(const HostRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.result().has_value()) << run.err;
  EXPECT_EQ(*run.result(), -1);
  const auto waits = screens(run);
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.back()["window"].value("type", ""), "eExtraMenu");
  EXPECT_EQ(waits.back().value("depth", 0), 1);
}

// The index of the first row holding needle in the process list of a wait, or -1.
int rowIndex(const json& psWindow, const std::string& needle) {
  const auto texts = listTexts(psWindow);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i].find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::string downs(int n) {
  std::string k;
  for (int i = 0; i < n; ++i) k += ",down";
  return k;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the device sandbox cannot run here";
  }
};

TEST_F(EndToEnd, TypicalBoxOpensTheMenuWithoutNoticeAndShowsEveryScreen) {
  Image box("typical");
  const HostRun run = runOn(box, "1,exit,2,exit,3,exit,4,green,exit");
  expectCleanEnd(run);
  EXPECT_EQ(waitTypes(run),
            (std::vector<std::string>{"eExtraMenu", "ePsDialog", "eExtraMenu", "eMemInfoDialog",
                                      "eExtraMenu", "eScanLogDialog", "eExtraMenu", "eSysInfDialog",
                                      "eExtraMenu"}));
  const auto waits = screens(run);

  // The menu: four entries, at its place.
  const json& menu = waits[0]["window"];
  EXPECT_EQ(menu.value("text", ""), "Extra service menu");
  EXPECT_EQ(menu.value("x", 0), 170);
  EXPECT_EQ(menu.value("y", 0), 145);
  const json* entries = findType(menu, "eListBox<eListBoxEntryMenu>");
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ((*entries)["entries"].size(), 4u);
  EXPECT_EQ((*entries)["entries"][2].value("help", ""), "(3) show scan log");

  // Process info: BusyBox's header, and the box's scan daemon among the rows.
  const json& ps = waits[1]["window"];
  EXPECT_EQ(waits[1].value("depth", 0), 2);
  bool header = false;
  for (const json* l : allOfType(ps, "eLabel"))
    header = header || l->value("text", "").find("PID") != std::string::npos;
  EXPECT_TRUE(header);
  EXPECT_GE(rowIndex(ps, "scand 86400"), 0);
  const json* psList = findType(ps, kList);
  ASSERT_NE(psList, nullptr);
  EXPECT_TRUE(psList->value("focus", false));
  const auto debug = run.debug();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "[write ps info]"), debug.end());

  // Memory info: a 2.4 kernel's counters; its table in bytes is what the screen skips.
  const auto mem = allOfType(waits[3]["window"], "eLabel");
  ASSERT_EQ(mem.size(), 2u);
  EXPECT_EQ(mem[0]->value("text", "").rfind("MemTotal:  \nMemFree:   \nMemShared: \n", 0), 0u);
  EXPECT_EQ(mem[1]->value("text", "").rfind("126976 KB\n40232 KB\n0 KB\n", 0), 0u);

  // Scan log: nine lines, two markers and one line of two reads make twelve rows.
  const json& log = waits[5]["window"];
  const auto rows = listTexts(log);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0].rfind("0 ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("1 ", 0), 0u);
  EXPECT_EQ(rows[2].rfind("1 ", 0), 0u);
  EXPECT_EQ(rows[9].rfind("7 ", 0), 0u);
  EXPECT_EQ(rows[10].rfind("8 ", 0), 0u);  // the rest of the long line, numbered on its own
  EXPECT_EQ(rows.back().rfind("9 ", 0), 0u);
  bool size = false;
  for (const json* l : allOfType(log, "eLabel"))
    size = size || l->value("text", "") == "size of /var/scaning.log : 1734 bytes";
  EXPECT_TRUE(size);
  const json* red = findType(log, "eButton");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->value("shortcut", ""), "red");

  // System info: nine partitions from the image, BusyBox's mounts below them.
  const auto sys = allOfType(waits[7]["window"], "eLabel");
  ASSERT_GE(sys.size(), 8u);
  EXPECT_EQ(sys[0]->value("text", ""), "MTD blocks:");
  EXPECT_EQ(sys[1]->value("h", 0), 20 * 10);
  EXPECT_NE(sys[2]->value("text", "").find("\n20000000\n"), std::string::npos);
  EXPECT_NE(sys[4]->value("text", "").find("\"root fs\" \n"), std::string::npos);
  EXPECT_EQ(sys[5]->value("text", ""), "Mounts:\n\n");
  // BusyBox's df: the box's four file systems with their sizes, whatever this machine has.
  const MountTable mounts = mountsOf(
      "Filesystem                Size      Used Available Use% Mounted on\n"
      "/dev/root                30.0M         0     30.0M   0% /\n"
      "tmpfs                    62.0M         0     62.0M   0% /var/volatile\n"
      "/dev/mtdblock7          448.0M         0    448.0M   0% /media/data\n"
      "/dev/hda1               465.8G         0    465.8G   0% /media/hdd\n");
  ASSERT_EQ(sys.size(), 8u);
  EXPECT_EQ(sys[6]->value("text", ""), mounts.filesystem);
  EXPECT_EQ(sys[7]->value("text", ""), mounts.details);
  EXPECT_EQ(sys[7]->value("h", 0), 20 * 6);
}

TEST_F(EndToEnd, TypicalBoxKillsTheChosenProcessOnlyWhenConfirmed) {
  Image box("typical");
  const HostRun look = runOn(box, "1,exit,exit");
  ASSERT_GE(look.waits().size(), 2u);
  const int row = rowIndex(look.waits()[1]["window"], "scand 86400");
  ASSERT_GE(row, 0) << "the scan daemon is not listed";

  // Declined with No, then with exit: the daemon lives on; confirmed: it is gone next time.
  const HostRun run = runOn(box, "1" + downs(row) + ",ok,right,ok" + ",ok,exit" + ",exit," + "1" +
                                     downs(row) + ",ok,ok," + "1,exit,exit");
  expectCleanEnd(run);
  EXPECT_EQ(waitTypes(run),
            (std::vector<std::string>{"eExtraMenu", "ePsDialog", "eMessageBox", "ePsDialog",
                                      "eMessageBox", "ePsDialog", "eExtraMenu", "ePsDialog",
                                      "eMessageBox", "eExtraMenu", "ePsDialog", "eExtraMenu"}));
  const auto waits = screens(run);
  const json& ask = waits[2]["window"];
  EXPECT_EQ(ask.value("caption", ""), "kill pid");
  EXPECT_EQ(ask.value("flags", 0), 76);
  EXPECT_EQ(ask.value("default", 0), 4);
  // After a decline the list has the focus again, on the same snapshot.
  EXPECT_TRUE(findType(waits[3]["window"], kList)->value("focus", false));
  EXPECT_GE(rowIndex(waits[7]["window"], "scand 86400"), 0);
  EXPECT_EQ(rowIndex(waits[10]["window"], "scand 86400"), -1);

  int kills = 0;
  for (const auto& d : run.debug()) kills += d.rfind("-----kill pid  - ", 0) == 0;
  EXPECT_EQ(kills, 1);
}

TEST_F(EndToEnd, TypicalBoxDeletesTheScanLogOnlyWhenConfirmed) {
  Image box("typical");
  const std::string log = box.dir + kScanLog;
  auto before = tree(box.dir);
  const HostRun run = runOn(box, "3,red,right,ok,red,exit,red,ok,3,exit,exit");
  expectCleanEnd(run);
  EXPECT_EQ(waitTypes(run),
            (std::vector<std::string>{
                "eExtraMenu", "eScanLogDialog", "eMessageBox", "eScanLogDialog", "eMessageBox",
                "eScanLogDialog", "eMessageBox", "eExtraMenu", "eScanLogDialog", "eExtraMenu"}));
  const auto waits = screens(run);
  EXPECT_EQ(waits[2]["window"].value("text", ""), "Delete /var/scaning.log ?");
  EXPECT_EQ(waits[2]["window"].value("caption", ""), "Warning");
  // Declined twice: the screen is as it was.
  EXPECT_EQ(listTexts(waits[3]["window"]), listTexts(waits[1]["window"]));
  EXPECT_EQ(listTexts(waits[5]["window"]), listTexts(waits[1]["window"]));
  // Confirmed: the file is gone from the image, and the next opening says so; nothing else
  // of the image has changed.
  EXPECT_FALSE(testsupport::exists(log));
  ASSERT_EQ(before.erase("var/scaning.log"), 1u);
  EXPECT_EQ(tree(box.dir), before);
  EXPECT_TRUE(listTexts(waits[8]["window"]).empty());
  const auto debug = run.debug();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "file \"/var/scaning.log\" not found"),
            debug.end());
}

TEST_F(EndToEnd, OtherMakersBoxShowsTheNoticeAndHasNoLogNorFlash) {
  Image box("other-maker");
  const HostRun run = runOn(box, "ok,3,red,ok,4,green,exit");
  expectCleanEnd(run);
  EXPECT_EQ(waitTypes(run),
            (std::vector<std::string>{"eMessageBox", "eExtraMenu", "eScanLogDialog", "eMessageBox",
                                      "eExtraMenu", "eSysInfDialog", "eExtraMenu"}));
  const auto waits = screens(run);
  const json& notice = waits[0]["window"];
  EXPECT_EQ(waits[0].value("depth", 0), 1);
  EXPECT_EQ(notice.value("text", ""), "Creator this plugin [ExtraMenuDev]");
  EXPECT_EQ(notice.value("caption", ""), "ExtraMenuDev");
  EXPECT_EQ(notice.value("flags", 0), 17);

  bool notFound = false;
  for (const json* l : allOfType(waits[2]["window"], "eLabel"))
    notFound = notFound || l->value("text", "") == "file \"/var/scaning.log\" not found";
  EXPECT_TRUE(notFound);
  EXPECT_TRUE(listTexts(waits[2]["window"]).empty());

  const auto sys = allOfType(waits[5]["window"], "eLabel");
  ASSERT_EQ(sys.size(), 8u);
  if (!testsupport::exists("/proc/mtd")) {
    EXPECT_EQ(sys[1]->value("text", ""), "dev:\n");
    EXPECT_EQ(sys[4]->value("text", ""), "name\n");
  }
  // The box's three file systems; sysfs and devpts hold no data and df leaves them out.
  const MountTable mounts = mountsOf(
      "Filesystem                Size      Used Available Use% Mounted on\n"
      "/dev/root                 1.9G         0      1.9G   0% /\n"
      "/dev/sda3               232.0G         0    232.0G   0% /media/hdd\n"
      "/dev/sdb1                 3.7G         0      3.7G   0% /media/usb\n");
  EXPECT_EQ(sys[6]->value("text", ""), mounts.filesystem);
  EXPECT_EQ(sys[7]->value("text", ""), mounts.details);
}

TEST_F(EndToEnd, OtherMakersBoxShowsANewerKernelsCountersFromItsNinthLine) {
  Image box("other-maker");
  const HostRun run = runOn(box, "ok,2,exit,exit");
  expectCleanEnd(run);
  const auto waits = screens(run);
  ASSERT_EQ(waits.size(), 4u);
  const auto mem = allOfType(waits[2]["window"], "eLabel");
  ASSERT_EQ(mem.size(), 2u);
  // No table in bytes: the first eight counters are not shown.
  EXPECT_EQ(mem[0]->value("text", "").rfind("HighFree:  \nLowTotal:  \n", 0), 0u);
  EXPECT_EQ(mem[1]->value("text", "").rfind("0 KB\n126976 KB\n", 0), 0u);
}

TEST_F(EndToEnd, HostileBoxNeitherCrashesNorKillsWhatItShouldNot) {
  Image box("hostile");
  const auto before = tree(box.dir);
  // ps: the first listing is empty (ok closes the screen), the second is hostile: the rows
  // of pids -1, 0, 4294967297 and the one without a pid after it ask nothing; the row of pid
  // 42 (a NUL byte in its command) asks, and exit declines; the row of pid 43 (bytes that are
  // not UTF-8) asks, and ok kills 43, a process id of the sandbox, and closes the screen.
  std::string keys = "ok,1,ok,1";
  for (int i = 0; i < 4; ++i) keys += ",ok,down";
  keys += ",ok,exit,down,ok,ok,2,exit,3,red,exit,exit,4,green,exit";
  // Twice on the same image: the second run starts as the first did (the box's ps keeps its
  // count in its tmpfs, which each run has anew), and the image is as it was after each.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    const HostRun run = runOn(box, keys);
    expectCleanEnd(run);

    const auto types = waitTypes(run);
    // The notice, the menu, the empty list closed by ok, then the hostile list.
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], "eMessageBox");
    EXPECT_EQ(types[2], "ePsDialog");
    EXPECT_EQ(types[3], "eExtraMenu");
    const auto waits = screens(run);
    EXPECT_TRUE(listTexts(waits[2]["window"]).empty());

    // Of all the rows only "  42 ..." and "  43 ..." ask: the pid at their start is all that
    // counts, whatever the rest of the line holds. Only the confirmed one is killed.
    std::vector<std::string> asked;
    for (const auto& w : waits)
      if (w["window"].value("caption", "") == "kill pid")
        asked.push_back(w["window"].value("text", ""));
    EXPECT_EQ(asked, (std::vector<std::string>{"Kill 42 pid?", "Kill 43 pid?"}));
    std::vector<std::string> kills;
    for (const auto& d : run.debug())
      if (d.find("kill pid") != std::string::npos) kills.push_back(d);
    EXPECT_EQ(kills, (std::vector<std::string>{"-----kill pid  - 43-----"}));

    // Every other screen opened and closed.
    for (const char* screen : {"eMemInfoDialog", "eScanLogDialog", "eSysInfDialog"})
      EXPECT_NE(std::find(types.begin(), types.end(), screen), types.end()) << screen;
    // The sandbox refused every odd mount, one warning each, and made the ones of /var/run and
    // /var/elsewhere/box (in its copy of var, where the link elsewhere is left out).
    int warnings = 0;
    for (std::size_t at = 0; (at = run.err.find("mount-sizes, line ", at)) != std::string::npos;
         ++at)
      ++warnings;
    EXPECT_EQ(warnings, 8) << run.err;
    // The scan log folder is still there, and so is everything else.
    EXPECT_TRUE(testsupport::exists(box.dir + kScanLog));
    EXPECT_EQ(tree(box.dir), before);
  }
}

// Each sample image through every screen (without deleting anything) is left exactly as it
// was: the plug-in's temporary files are gone, and nothing of the box's own is written there.
TEST_F(EndToEnd, EverySampleImageIsLeftAsItWas) {
  const struct {
    const char* image;
    const char* keys;
  } cases[] = {
      {"typical", "1,exit,2,exit,3,red,exit,exit,4,green,exit"},
      {"other-maker", "ok,1,exit,2,exit,3,exit,4,green,exit"},
      {"hostile", "ok,1,exit,1,exit,2,exit,3,red,exit,exit,4,green,exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Image box(c.image);
    const auto before = tree(box.dir);
    ASSERT_FALSE(before.empty());
    const HostRun run = runOn(box, c.keys);
    expectCleanEnd(run);
    EXPECT_EQ(tree(box.dir), before);
  }
}

// The sandbox's mounts of an image's mount-sizes, as BusyBox's df lists them on the system
// info screen: each made one with its size; none where the sandbox must not make one (df
// lists what is there, or nothing), and nothing created in the image for any of them.
TEST_F(EndToEnd, MountSizesGiveTheBoxsFileSystemsAndNoMore) {
  TempDir image;
  image.write(".version", "creator=ExtraMenuDev\n");
  image.mkdir("var/tmp");
  image.mkdir("var/volatile");
  image.mkdir("var/real");
  image.symlink("real", "var/link");
  image.symlink("/bin/busybox", "bin/df");
  const struct {
    const char* point;
    const char* size;   // as declared
    const char* shown;  // df -h's size, or null where nothing may be mounted
  } cases[] = {
      {"/", "30M", "30.0M"},
      {"/var/volatile", "62M", "62.0M"},
      {"/var/volatile/log", "1M", "1.0M"},  // inside a tmpfs made before it
      {"/media/hdd", "500107862016", "465.8G"},
      {"/hdd", "2G", "2.0G"},  // a folder that this machine does not have
      // In the sandbox's copy of var, which makes the folders on the way (the image is not
      // written): one the image lacks, and one behind a link (a link is not copied).
      {"/var/absent", "5M", "5.0M"},
      {"/var/link/x", "5M", "5.0M"},
      {"/var", "5M", nullptr},            // the copy of the image's var folder itself
      {"/usr/share/box", "5M", nullptr},  // this machine's
      {"/proc/box", "5M", nullptr},       // the sandbox's own
      {"/tmp/box", "5M", nullptr},
  };
  std::string sizes, mounts = "rootfs / rootfs rw 0 0\n";
  int refused = 0;
  for (const auto& c : cases) {
    sizes += std::string(c.point) + " " + c.size + "\n";
    mounts += std::string("tmpfs ") + c.point + " tmpfs rw 0 0\n";
    refused += c.shown == nullptr;
  }
  image.write("mount-sizes", sizes);
  image.write("proc/mounts", mounts);
  const auto before = tree(image.path());

  const HostRun run = testsupport::runHost({"--device", image.path(), "--keys", "4,green"});
  ASSERT_EQ(run.status, 0) << run.err;
  json sysinf;
  for (const auto& w : run.waits())
    if (w["window"].value("type", "") == "eSysInfDialog") sysinf = w["window"];
  ASSERT_TRUE(sysinf.is_object()) << run.err;
  const auto labels = allOfType(sysinf, "eLabel");
  ASSERT_EQ(labels.size(), 8u);
  // Mount point -> size, from the details column's rows.
  std::map<std::string, std::string> shown;
  const std::string details = labels[7]->value("text", "");
  for (std::size_t start = details.find('\n') + 1; start < details.size();) {
    const std::size_t end = details.find('\n', start);
    std::istringstream row(details.substr(start, end - start));
    std::string size, used, avail, percent, point;
    row >> size >> used >> avail >> percent >> point;
    shown[point] = size;
    start = end == std::string::npos ? details.size() : end + 1;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    if (c.shown) {
      EXPECT_EQ(shown[c.point], c.shown);
    } else if (shown.count(c.point)) {
      // What is there already (the sandbox's copy of var), not a new tmpfs.
      EXPECT_NE(shown[c.point], "5.0M");
    }
  }
  int warnings = 0;
  for (std::size_t at = 0; (at = run.err.find("mount-sizes, line ", at)) != std::string::npos; ++at)
    ++warnings;
  EXPECT_EQ(warnings, refused) << run.err;
  EXPECT_EQ(tree(image.path()), before);
}

}  // namespace
