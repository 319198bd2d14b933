// Helpers shared by the tests: fixture paths, temporary folders, and runs of the host program
// (headless, optionally in a device sandbox) with their dump read back.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class eWidget;

namespace testsupport {

class TempDir;

// w and its children as the dump writes them (toolkit::describe), parsed.
nlohmann::json describe(const eWidget& w);

// tests/data/name.
std::string dataPath(const std::string& name);
// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// A read-only stdio stream for testing read errors: its reads hand out the pieces in turn (a
// piece longer than a read comes in several), a piece "" fails with pieceError (EINTR: a read
// that a signal interrupted), and after the last piece every read fails with EIO,
// failuresAtEnd times, and then reports the end of the stream.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<std::string> pieces, int failuresAtEnd = 0,
                          int pieceError = EIO);
  // A new stream over this script (close it with fclose; the script must outlive it).
  std::FILE* open();
  // The read calls made so far, and how many of them failed.
  int reads() const { return m_reads; }
  int failures() const { return m_failures; }

 private:
  static ssize_t read(void* cookie, char* buf, std::size_t size);
  std::vector<std::string> m_pieces;
  int m_failuresAtEnd;
  int m_pieceError;
  std::size_t m_next = 0;
  std::size_t m_offset = 0;
  int m_reads = 0;
  int m_failures = 0;
};

// Copies the sample device image devices/name (links kept as links) to the folder to, which
// must not exist yet; false when that fails. Runs may then delete what they like in the copy.
bool copyDeviceImage(const std::string& name, const std::string& to);

// Binds the plug-in's and the toolkit's German catalogues in this process as the host program
// binds them (LANGUAGE=de under C.UTF-8); false when the locale cannot be set.
bool useGermanCatalogue();
// Binds a catalogue of the test's own as the current text domain under LANGUAGE=de, compiled
// with msgfmt into dir from po (the text of a .po file, header included); false when that
// fails.
bool useOwnCatalogue(const TempDir& dir, const std::string& po);
// Undoes useGermanCatalogue and useOwnCatalogue: the C locale and the default text domain.
void useDefaultCatalogue();

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path()/rel; the folders on the way are made.
  std::string write(const std::string& rel, const std::string& content, int mode = 0644) const;
  std::string mkdir(const std::string& rel) const;
  std::string symlink(const std::string& target, const std::string& rel) const;
  std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

 private:
  std::string m_path;
};

// The outcome of one run of the host program.
struct HostRun {
  pid_t pid = -1;                      // the host's process id (gone by now)
  int status = -1;                     // the exit status, or 128 + the signal that ended it
  std::vector<nlohmann::json> events;  // the dump, one object per line
  std::string dump;                    // the dump as it was written
  std::string err;                     // what it wrote on stderr
  std::string out;                     // what it wrote on stdout

  // The wait events, in order.
  std::vector<nlohmann::json> waits() const;
  // The texts of the debug events, in order.
  std::vector<std::string> debug() const;
  // The result of the return event, if there was one.
  std::optional<int> result() const;
};

// True when the build has a host program that this machine can run: it is built unless
// EXTRAMENU_HOST_PROGRAM is OFF, and in a device build it runs through qemu-user. Tests that
// start it (runHost) call GTEST_SKIP otherwise.
bool hostAvailable();

// Runs the built extramenu-host (through qemu-user in a device build) with args and --dump to
// a temporary file, with env added to its environment (LANGUAGE and LC_ALL are cleared unless
// env sets them); the run is killed after timeoutSeconds. Without a host program (see
// hostAvailable) nothing runs: status -1 and a line in err.
HostRun runHost(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60);

// How runHostWith runs the host program.
struct RunSettings {
  // Added to its environment (LANGUAGE and LC_ALL are cleared unless this sets them).
  std::map<std::string, std::string> env;
  // The run is killed after this long.
  int timeoutSeconds = 60;
  // False: no --dump of the test's own (the arguments may give one).
  bool dump = true;
  // The address space it may take (RLIMIT_AS), in bytes; 0: no limit.
  long long memoryLimit = 0;
  // How many processes its user may have (RLIMIT_NPROC); 0: no limit. (A host started as
  // root runs its sandbox as nobody, whose processes this then counts.)
  long long processLimit = 0;
};
// runHost with more settings.
HostRun runHostWith(const std::vector<std::string>& args, const RunSettings& settings);

// True when the device sandbox can run here (bubblewrap present and working, a native build
// with the host program, EXTRAMENU_SANDBOX_TESTS ON); tests that need it call GTEST_SKIP
// otherwise. With EXTRAMENU_SANDBOX_TESTS ON the build insists on them: where bubblewrap does
// not work, the call records a test failure before it returns false.
bool sandboxAvailable();
// A device build: the host program runs under qemu-user.
bool underEmulator();

// The built host program (empty when it is not built), the program of its run in the
// sandbox, and the plug-in.
std::string hostBinary();
std::string insideBinary();
std::string pluginPath();
// The command line that starts the host program here with args: in a device build qemu-user's
// words first, then hostBinary(). Where the sandbox's tests are off (bubblewrap cannot start
// an emulated program) a run without --device goes without the sandbox (--real-kills).
std::vector<std::string> hostCommand(const std::vector<std::string>& args);

// A program run on a pseudo-terminal of its own (forkpty), for the terminal front end.
class PtyRun {
 public:
  // Starts command (a full command line) with TERM=xterm and LANG=C.UTF-8 on a terminal of
  // 100 x 35 in the modes modes (a cooked terminal by default).
  explicit PtyRun(const std::vector<std::string>& command);
  PtyRun(const std::vector<std::string>& command, const struct termios& modes);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool started() const { return m_pid > 0 && m_master >= 0; }
  const std::string& output() const { return m_output; }
  pid_t pid() const { return m_pid; }
  // The modes the terminal was given at the start.
  const struct termios& initialModes() const;

  // Reads the screen output until it holds text after what earlier calls found (true), or
  // the program ends or seconds pass.
  bool waitFor(const std::string& text, int seconds = 20);
  // Takes all output so far as seen: waitFor looks only at what comes after.
  void skipOutput();
  void type(const std::string& keys);
  // Gives the terminal a new size (the program gets SIGWINCH).
  void resize(int rows, int cols);
  // Reads everything until the program ends; its wait status (-1 when it has not ended).
  int finish(int seconds = 20);
  // The terminal's modes now.
  struct termios modes() const;

 private:
  void start(const std::vector<std::string>& command, const struct termios* modes);
  bool readSome(int timeoutMs);

  int m_master = -1;
  pid_t m_pid = -1;
  bool m_reaped = false;
  std::string m_output;
  std::size_t m_seen = 0;
  struct termios* m_initial = nullptr;
};

// True when two terminal modes are the same (what stty -a shows: flags, characters, speeds).
bool sameModes(const struct termios& a, const struct termios& b);

// What the escape sequences in a terminal's output (xterm's) left on at its end.
struct ScreenState {
  bool alternateScreen = false;
  bool cursorHidden = false;
  bool keypadMode = false;
};
ScreenState screenStateAfter(const std::string& output);

// The processes below pid, children before grandchildren.
std::vector<pid_t> descendants(pid_t pid);
// The run inside the sandbox that the host process outer started, or -1.
pid_t sandboxedRun(pid_t outer);

}  // namespace testsupport
