// The checker of scripts/box test (extramenu-boxcheck) on what a real box brought back
// (tests/data/box/armhf, see its README): it passes as it came, and each way in which a screen
// could have shown something other than the box's own files makes its check fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

#ifdef EXTRAMENU_BOXCHECK
// A status of -1 stands for a run without an exit status of its own: popen failed, or a signal
// ended the command. It equals neither the 0 nor the 1 that the tests expect.
struct CheckRun {
  int status = -1;
  std::string out;
};

// Goes through the shell, with each path in single quotes: blanks in a path are fine, a single
// quote in one would end the quoting early. Only standard output lands in out.
CheckRun runCheck(const std::string& dir, const std::string& po) {
  CheckRun run;
  const std::string command =
      std::string("'") + EXTRAMENU_BOXCHECK + "' '" + dir + "' '" + po + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  // Read to the end before pclose: closing the pipe early could end a checker that is still
  // writing with SIGPIPE, and its status would be lost.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The tests share this folder, so a test that changes anything works on copyFixture's copy.
std::string fixture() { return testsupport::dataPath("box/armhf"); }
std::string germanPo() { return std::string(EXTRAMENU_SOURCE_DIR) + "/po/de.po"; }

// A copy of the fixture to change.
std::string copyFixture(const TempDir& dir) {
  const std::string to = dir / "out";
  // The target does not exist yet, so the copy creates it and puts the fixture's contents directly
  // inside, box/ and notice.jsonl included.
  fs::copy(fixture(), to, fs::copy_options::recursive);
  return to;
}

// Changes the first occurrence only. A text that is not found is a failure here, as an unchanged
// copy would test nothing. ASSERT needs a void function and leaves only this one: the calling test
// runs on.
void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = testsupport::readFile(path);
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  text.replace(at, from.size(), to);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}
#endif

}  // namespace

TEST(BoxCheck, PassesOnWhatTheBoxBroughtBack) {
#ifndef EXTRAMENU_BOXCHECK
  GTEST_SKIP() << "the checker is built for this machine only";
#else
  CheckRun run = runCheck(fixture(), germanPo());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  // The comma and blank before the 0 matter: "10 failed" does not match.
  EXPECT_NE(run.out.find(" passed, 0 failed\n"), std::string::npos) << run.out;
#endif
}

TEST(BoxCheck, FailsWhereAScreenAndTheBoxDisagree) {
#ifndef EXTRAMENU_BOXCHECK
  GTEST_SKIP() << "the checker is built for this machine only";
#else
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;  // on the copy's folder
    // Looked for right after a newline, so it has to begin a line of the output, and not the very
    // first one.
    const char* failure;                             // the start of the FAIL line
  };
  const std::vector<Case> cases = {
      {"a partition's size",
       [](const std::string& d) {
         // One byte more in a hexadecimal size, with the text's length unchanged.
         replaceIn(d + "/box/proc-mtd", "mtd2: 02800000", "mtd2: 02800001");
       },
       "FAIL sysinf: every partition"},
      {"a partition more",
       [](const std::string& d) {
         std::string mtd = testsupport::readFile(d + "/box/proc-mtd");
         writeFile(d + "/box/proc-mtd", mtd + "mtd6: 00020000 00020000 \"spare\"\n");
       },
       "FAIL sysinf: every partition"},
      {"a counter's name",
       [](const std::string& d) { replaceIn(d + "/box/proc-meminfo", "LowTotal:", "LowTotaI:"); },
       "FAIL meminfo: the names column"},
      {"a fixed counter's value",
       [](const std::string& d) {
         // The match begins at the blank after the value on the line before LowFree, so the 1
         // becomes that value's last digit: 1234 kB would turn into 12341 kB. Both files get the
         // same change.
         for (const char* name : {"/box/proc-meminfo", "/box/proc-meminfo-after"})
           replaceIn(d + name, " kB\nLowFree:", "1 kB\nLowFree:");
       },
       "FAIL meminfo: every value"},
      {"the first eight chunks shown",
       [](const std::string& d) {
         // Drops the first line with its newline; the other lines keep their order.
         std::string text = testsupport::readFile(d + "/box/proc-meminfo");
         writeFile(d + "/box/proc-meminfo", text.substr(text.find('\n') + 1));
       },
       "FAIL meminfo: the names column"},
      {"a df row's use percentage",
       [](const std::string& d) {
         // The newline in the match ties it to the row mounted on / itself: 45% would become 451%,
         // and a row for /mnt is left alone.
         for (const char* name : {"/box/df-h", "/box/df-h-after"})
           replaceIn(d + name, "% /\n", "1% /\n");
       },
       "FAIL sysinf: every df -h row"},
      {"a file system that was not there",
       [](const std::string& d) {
         for (const char* name : {"/box/df-h", "/box/df-h-after"}) {
           std::string text = testsupport::readFile(d + name);
           writeFile(d + name, text + "tmpfs 1.0M 0 1.0M 0% /mnt\n");
         }
       },
       "FAIL sysinf: a row for each"},
      {"a process's row",
       [](const std::string& d) {
         replaceIn(d + "/box/ps", "syslogd -O /var/log/messages", "syslogd -O /var/log/other");
       },
       "FAIL ps-kill: the rows are the box's ps"},
      {"the killed process still there",
       [](const std::string& d) { writeFile(d + "/box/victim-after", "present\n"); },
       "FAIL ps-kill: /proc/"},
      {"another process killed", [](const std::string& d) { writeFile(d + "/box/victim", "1\n"); },
       "FAIL ps-kill: the confirmation names pid 1"},
      {"a line more in the scan log",
       [](const std::string& d) {
         std::string log = testsupport::readFile(d + "/box/scaning.log");
         writeFile(d + "/box/scaning.log", log + "[scan] one more\n");
       },
       "FAIL scanlog-delete: the rows"},
      {"the scan log still there",
       [](const std::string& d) { writeFile(d + "/box/scaning.log-after", "present\n"); },
       "FAIL scanlog-delete: /var/scaning.log is gone"},
      {"the other maker's creator ours",
       [](const std::string& d) {
         replaceIn(d + "/box/version-other-maker", "creator=Another Team", "creator=ExtraMenuDev");
       },
       "FAIL another maker's /.version"},
      {"a run that failed",
       [](const std::string& d) { replaceIn(d + "/box/runs", "sysinf 0 ", "sysinf 5 "); },
       "FAIL run sysinf: status 0"},
      {"a dump cut short",
       [](const std::string& d) {
         std::string dump = testsupport::readFile(d + "/notice.jsonl");
         // Starting at size - 2 steps over the dump's final newline and finds the one before the
         // last line. For "a\nb\n" that is index 1, and "a\n" is kept: whole lines, with only the
         // last one gone.
         std::size_t last = dump.rfind('\n', dump.size() - 2);
         writeFile(d + "/notice.jsonl", dump.substr(0, last + 1));
       },
       "FAIL notice.jsonl: JSON Lines ending with the return"},
      {"a box file missing", [](const std::string& d) { fs::remove(d + "/box/proc-mounts"); },
       "FAIL box/proc-mounts: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no change carries over into the next.
    TempDir dir;
    const std::string out = copyFixture(dir);
    c.change(out);
    CheckRun run = runCheck(out, germanPo());
    // Exactly 1, not just any failure: a checker that crashed or could not be started gives
    // another status.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string("\n") + c.failure), std::string::npos) << run.out;
  }

  // Another German catalogue than the one the box had.
  TempDir dir;
  // The changed catalogue is a copy too; the source tree's own de.po stays as it is, and this time
  // the fixture is the unchanged side.
  const std::string po = dir / "de.po";
  fs::copy_file(germanPo(), po);
  replaceIn(po, "msgstr \"Protokoll löschen\"", "msgstr \"Log löschen\"");
  CheckRun run = runCheck(fixture(), po);
  EXPECT_EQ(run.status, 1) << run.out;
  // The message quotes the changed label, which shows that the expected text was read from the
  // catalogue passed in.
  EXPECT_NE(run.out.find("\nFAIL scanlog-de: the red button reads \"Log löschen\""),
            std::string::npos)
      << run.out;
#endif
}
