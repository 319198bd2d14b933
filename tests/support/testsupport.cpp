/*
 * Gives the tests their fixtures, their message catalogues and two ways to run a program: with its
 * output captured in files under a time limit, or on a pseudo-terminal. runHost fills in a
 * RunSettings for runHostWith, which takes its command line from hostCommand, forks, polls for the
 * end and reads the files back from a TempDir into a HostRun. PtyRun gathers terminal output
 * through readSome into one buffer, in which m_seen marks how far waitFor and skipOutput have got.
 * The catalogue functions change the environment and locale of the test process itself, so their
 * effect lasts until useDefaultCatalogue undoes it.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "describe.h"
#include "runtime.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

nlohmann::json describe(const eWidget& w) {
  return nlohmann::json::parse(toolkit::describeJson(w));
}

std::string dataPath(const std::string& name) {
  return std::string(EXTRAMENU_TEST_DATA) + "/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // existing.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string hostBinary() { return EXTRAMENU_HOST_BIN; }
std::string insideBinary() { return EXTRAMENU_INSIDE_BIN; }

std::vector<std::string> hostCommand(const std::vector<std::string>& args) {
  // In a device build the host program is a foreign processor's: qemu-user starts it.
  std::vector<std::string> command{EXTRAMENU_HOST_EMULATOR};
  command.push_back(hostBinary());
  // With --device among the arguments, --real-kills is never added, whatever the build's setting
  // for the sandbox tests.
  const bool device = std::find(args.begin(), args.end(), "--device") != args.end();
  if (!EXTRAMENU_SANDBOX_TESTS && !device) command.push_back("--real-kills");
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::string pluginPath() { return EXTRAMENU_PLUGIN; }

ScriptedStream::ScriptedStream(std::vector<std::string> pieces, int failuresAtEnd, int pieceError)
    : m_pieces(std::move(pieces)), m_failuresAtEnd(failuresAtEnd), m_pieceError(pieceError) {}

std::FILE* ScriptedStream::open() {
  // Only the read hook is set. With no close hook, fclose leaves the script alone, and the caller
  // still owns it and can ask for its counts.
  cookie_io_functions_t io{};
  io.read = &ScriptedStream::read;
  return fopencookie(this, "r", io);
}

ssize_t ScriptedStream::read(void* cookie, char* buf, std::size_t size) {
  auto* s = static_cast<ScriptedStream*>(cookie);
  // Counted before the outcome is known, so failed reads and the final end of stream are included
  // in reads().
  ++s->m_reads;
  if (s->m_next >= s->m_pieces.size()) {
    // The script has run out: the remaining failures are used up first, and only then does 0 tell
    // stdio that the stream has ended.
    if (s->m_failuresAtEnd > 0) {
      --s->m_failuresAtEnd;
      ++s->m_failures;
      errno = EIO;
      return -1;
    }
    return 0;
  }
  const std::string& piece = s->m_pieces[s->m_next];
  // An empty piece stands for one failed read. It must be stepped over here, or the next read
  // would fail on it again; copying nothing and returning 0 would look like the end of the stream.
  if (piece.empty()) {
    ++s->m_next;
    ++s->m_failures;
    errno = s->m_pieceError;
    return -1;
  }
  // Hands out what is left of this piece but never runs on into the next. A piece of 10 bytes read
  // with size 4 gives 4, 4 and 2, and m_offset goes 4, 8 and back to 0.
  const std::size_t n = std::min(size, piece.size() - s->m_offset);
  std::memcpy(buf, piece.data() + s->m_offset, n);
  s->m_offset += n;
  if (s->m_offset == piece.size()) {
    ++s->m_next;
    s->m_offset = 0;
  }
  return static_cast<ssize_t>(n);
}

bool copyDeviceImage(const std::string& name, const std::string& to) {
  std::error_code ec;
  fs::copy(std::string(EXTRAMENU_SOURCE_DIR) + "/devices/" + name, to,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

bool useGermanCatalogue() {
  setenv("LANGUAGE", "de", 1);
  // gettext ignores LANGUAGE in the plain C locale, so another locale has to be in force for the
  // German texts to be found.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return false;
  bindtextdomain(EXTRAMENU_TEXTDOMAIN, EXTRAMENU_LOCALEDIR);
  bind_textdomain_codeset(EXTRAMENU_TEXTDOMAIN, "UTF-8");
  textdomain(EXTRAMENU_TEXTDOMAIN);
  toolkit::bindTextDomain(EXTRAMENU_LOCALEDIR);
  return true;
}

bool useOwnCatalogue(const TempDir& dir, const std::string& po) {
  constexpr char domain[] = "extramenu-test";
  const std::string source = dir.write("catalogue.po", po);
  // gettext looks for a catalogue at folder/language/LC_MESSAGES/domain.mo, so the file's place
  // must match both the domain and LANGUAGE=de below.
  const std::string mo = dir.mkdir("de/LC_MESSAGES") + "/" + domain + ".mo";
  const std::string command = "msgfmt --output-file='" + mo + "' '" + source + "'";
  if (std::system(command.c_str()) != 0) return false;
  setenv("LANGUAGE", "de", 1);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return false;
  bindtextdomain(domain, dir.path().c_str());
  bind_textdomain_codeset(domain, "UTF-8");
  textdomain(domain);
  return true;
}

void useDefaultCatalogue() {
  // "messages" is gettext's own default domain name. The bindings of the other domains stay, but
  // plain gettext calls no longer look there.
  textdomain("messages");
  unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in templ itself, so templ
  // holds the real path afterwards.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/extramenu-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // Open to others: a host run as root runs its sandbox as nobody, which must reach the
  // images and files a test makes here.
  ::chmod(templ.c_str(), 0755);
  m_path = templ;
}

TempDir::~TempDir() {
  // The error_code overloads keep the file system calls from throwing, since an exception leaving
  // a destructor would end the test program.
  std::error_code ec;
  // Make read-only folders of a test writable again so that they can go.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The folder gets its permissions before the iterator moves on and tries to open it. Links are
    // left out because the change would reach their target, which may lie outside this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content, int mode) const {
  const std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  // A copied device image holds links to the machine's programs (bin/df -> /bin/busybox):
  // the new file takes the link's place instead of being written through it.
  std::error_code ec;
  if (fs::is_symlink(p, ec)) fs::remove(p, ec);
  {
    // The inner scope closes the file, so its content is written out before the mode is set and
    // before the caller hands the path to another program.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

std::string TempDir::mkdir(const std::string& rel) const {
  const std::string p = *this / rel;
  fs::create_directories(p);
  return p;
}

std::string TempDir::symlink(const std::string& target, const std::string& rel) const {
  const std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  fs::create_symlink(target, p);
  return p;
}

std::vector<nlohmann::json> HostRun::waits() const {
  std::vector<nlohmann::json> w;
  for (const auto& e : events)
    if (e.value("event", "") == "wait") w.push_back(e);
  return w;
}

std::vector<std::string> HostRun::debug() const {
  std::vector<std::string> d;
  for (const auto& e : events)
    if (e.value("event", "") == "debug") d.push_back(e.value("text", ""));
  return d;
}

std::optional<int> HostRun::result() const {
  for (const auto& e : events)
    if (e.value("event", "") == "return") return e.value("result", 0);
  // No return event gives nullopt, which differs from a return event without a result, read as 0
  // above.
  return std::nullopt;
}

HostRun runHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                int timeoutSeconds) {
  RunSettings settings;
  settings.env = env;
  settings.timeoutSeconds = timeoutSeconds;
  return runHostWith(args, settings);
}

HostRun runHostWith(const std::vector<std::string>& args, const RunSettings& settings) {
  // The folder goes when this function returns, so whatever the caller needs from it must be
  // copied into run first.
  TempDir tmp;
  const std::string dump = tmp / "dump.jsonl";
  const std::string outPath = tmp / "stdout";
  const std::string errPath = tmp / "stderr";

  HostRun run;
  if (!hostAvailable()) {
    run.err = "the host program is not built in this build";
    return run;
  }

  std::vector<std::string> argv = hostCommand(args);
  if (settings.dump) argv.insert(argv.end(), {"--dump", dump});

  std::map<std::string, std::string> envmap;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) envmap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  envmap.erase("LANGUAGE");
  envmap.erase("LC_ALL");
  envmap.erase("LC_MESSAGES");
  envmap["LANG"] = "C.UTF-8";
  // Applied last, so the caller's values win over the inherited ones and over the defaults set
  // just above, LANGUAGE and LC_ALL included.
  for (const auto& [k, v] : settings.env) envmap[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : envmap) envs.push_back(k + "=" + v);

  // These hold pointers into the strings of argv and envs, so neither vector may change from here
  // to execve. They are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // Only async-signal-safe calls between fork and exec (the tests may run threads).
  const pid_t pid = ::fork();
  // The child leads a process group of its own, so the kill at the deadline, sent to -pid, reaches
  // the processes it started too and not the test program.
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The limits are set in the child just before execve, which keeps them, so they bind the host
    // program and leave the tests alone.
    if (settings.memoryLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(settings.memoryLimit),
                         static_cast<rlim_t>(settings.memoryLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (settings.processLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(settings.processLimit),
                         static_cast<rlim_t>(settings.processLimit)};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (pid < 0) {
    run.err = "fork failed";
    return run;
  }
  run.pid = pid;
  int wstatus = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSeconds);
  for (;;) {
    // WNOHANG makes this a poll, repeated every 5 ms, so that the deadline can be checked between
    // calls.
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      // Collects the killed child, so no zombie stays and wstatus holds the signal: a run that
      // timed out ends with status 128 + 9 = 137.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  // Without a dump of the test's own this file does not exist, so dump and events stay empty.
  run.dump = readFile(dump);
  std::istringstream lines(run.dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // A line that is not valid JSON does not throw here; it takes its place in events as a
    // discarded value.
    run.events.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
  }
  return run;
}

// ---- a pseudo-terminal

PtyRun::PtyRun(const std::vector<std::string>& command) { start(command, nullptr); }

PtyRun::PtyRun(const std::vector<std::string>& command, const struct termios& modes) {
  start(command, &modes);
}

void PtyRun::start(const std::vector<std::string>& command, const struct termios* modes) {
  // execv wants writable char pointers, so the words are copied; no shell and no PATH search is
  // involved, and the first word must be the program's path.
  std::vector<std::string> argv = command;
  winsize size{};
  size.ws_row = 35;
  size.ws_col = 100;
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  m_pid = forkpty(&m_master, nullptr, modes, &size);
  if (m_pid == 0) {
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  m_initial = new termios{};
  if (modes) {
    *m_initial = *modes;
  } else if (m_master >= 0) {
    tcgetattr(m_master, m_initial);
  }
}

PtyRun::~PtyRun() {
  // A child already collected by finish must not be signalled, as its process id may belong to
  // another process by now.
  if (m_pid > 0 && !m_reaped) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_master >= 0) close(m_master);
  delete m_initial;
}

const struct termios& PtyRun::initialModes() const { return *m_initial; }

bool PtyRun::waitFor(const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Searches all unseen output again after a read, so text split over two reads is still found.
  while (m_output.find(text, m_seen) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !readSome(100)) return false;
  }
  // Moves just past the match, so the same text must appear again to satisfy a later call. In
  // "menu ok menu" the first wait for "menu" sets m_seen to 4, the second to 12.
  m_seen = m_output.find(text, m_seen) + text.size();
  return true;
}

void PtyRun::skipOutput() {
  // readSome also returns true when nothing came, so the poll with no wait decides whether more is
  // ready or the loop is done.
  while (readSome(20)) {
    pollfd p{m_master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  m_seen = m_output.size();
}

void PtyRun::type(const std::string& keys) {
  // ASSERT_EQ returns only from this function, which must therefore be void; the calling test goes
  // on with the failure recorded.
  ASSERT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void PtyRun::resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(m_master, TIOCSWINSZ, &size);
}

int PtyRun::finish(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Reading goes on while waiting, since a program that fills the terminal's buffer would block
    // in its write and never end.
    readSome(50);
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      // What it wrote last.
      while (readSome(20)) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      // This is the raw wait status, to be taken apart with WIFEXITED and its like.
      return status;
    }
  }
  return -1;
}

struct termios PtyRun::modes() const {
  struct termios t {};
  tcgetattr(m_master, &t);
  return t;
}

bool PtyRun::readSome(int timeoutMs) {
  pollfd p{m_master, POLLIN, 0};
  // A timeout is not the end: true means the program may still write. False comes only from a
  // failed or empty read, as on Linux when no process holds the terminal's other side any more.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(m_master, buffer, sizeof buffer);
  if (n <= 0) return false;
  m_output.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool sameModes(const struct termios& a, const struct termios& b) {
  // Compared field by field, so padding bytes in the structure cannot make equal modes differ.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

ScreenState screenStateAfter(const std::string& output) {
  // Whether the last of on or off in output is on.
  auto lastIsOn = [&](const std::string& on, const std::string& off) {
    const std::size_t a = output.rfind(on), b = output.rfind(off);
    // npos is the largest value, so a missing off sequence needs its own test; a > b alone would
    // report off.
    return a != std::string::npos && (b == std::string::npos || a > b);
  };
  ScreenState state;
  state.alternateScreen = lastIsOn("\x1b[?1049h", "\x1b[?1049l");
  // The order is the reverse of the other two: the sequence ending in l hides the cursor and so
  // counts as on.
  state.cursorHidden = lastIsOn("\x1b[?25l", "\x1b[?25h");
  state.keypadMode = lastIsOn("\x1b[?1h", "\x1b[?1l");
  return state;
}

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> next{pid};
  // next grows while it is walked, which gives the breadth-first order: if 10 has children 11 and
  // 12, and 11 has 13, the result is 11, 12, 13. The bound of 4096 stops the walk from growing
  // without end. A process that has gone meanwhile has no file to open and adds nothing.
  for (std::size_t i = 0; i < next.size() && next.size() < 4096; ++i) {
    const std::string path =
        "/proc/" + std::to_string(next[i]) + "/task/" + std::to_string(next[i]) + "/children";
    std::ifstream in(path);
    for (long child = 0; in >> child;) {
      next.push_back(static_cast<pid_t>(child));
      found.push_back(static_cast<pid_t>(child));
    }
  }
  return found;
}

pid_t sandboxedRun(pid_t outer) {
  for (const pid_t p : descendants(outer)) {
    const std::string cmdline = readFile("/proc/" + std::to_string(p) + "/cmdline");
    // The program's own file first, then its marker among the arguments.
    if (cmdline.rfind(insideBinary() + '\0', 0) == 0 &&
        cmdline.find(std::string("\0--inside\0", 10)) != std::string::npos)
      return p;
  }
  return -1;
}

bool hostAvailable() { return !hostBinary().empty(); }

bool underEmulator() { return EXTRAMENU_CROSSCOMPILING; }

bool sandboxAvailable() {
  // Off in device builds (bubblewrap cannot start the emulated host program inside) and where
  // the build does not ask for the sandbox's tests.
  if (EXTRAMENU_CROSSCOMPILING || !EXTRAMENU_SANDBOX_TESTS || !hostAvailable()) return false;
  // The trial run happens once per test program and its answer is kept, while the failure below is
  // recorded at every call.
  static const bool ok = std::system(
                             "bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid true "
                             ">/dev/null 2>&1") == 0;
  if (!ok)
    ADD_FAILURE() << "the device sandbox (bubblewrap) does not work here; configure with "
                     "-DEXTRAMENU_SANDBOX_TESTS=OFF to skip its tests";
  return ok;
}

}  // namespace testsupport
