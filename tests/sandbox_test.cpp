// The sandbox held against hostile device images: every file and script of an image is
// hostile, and each case below is one that was seen to reach the machine before. Each image
// is made here in a temporary folder; each case checks that the machine is as it was (its
// kernel settings, a file outside, listeners that the test opened, a process outside, the
// user's terminal) and that the run ends with its documented status in bounded time. Then:
// the terminal given back on a pseudo-terminal however the run inside ends, the options, the
// copy of the screenshots out of their staging folder, and a run out of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#if EXTRAMENU_HOSTSANDBOX
#include "varcopy.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::HostRun;
using testsupport::PtyRun;
using testsupport::readFile;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

std::string testPlugin(const std::string& name) {
  return (fs::path(testsupport::pluginPath()).parent_path() / "testplugins" / (name + ".so"))
      .string();
}

// A word in single quotes for sh.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
  return {names.begin(), names.end()};
}

// The lines of a file, without the empty ones.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// ---- what the hostile scripts use: sh, and perl (perl-base is on every Debian system, so in
// the sandbox's /usr too) for what sh cannot do

// Pushes text into every terminal it can open among its arguments (TIOCSTI), one line per
// success on standard output.
std::string pushKeys(const std::string& text, const std::string& candidates) {
  return "perl -e 'my $text = shift; for my $f (@ARGV) { open(my $t, \"+<\", $f) or next; "
         "my $ok = 1; for my $c (split //, $text) { $ok = 0 unless ioctl($t, " +
         std::to_string(TIOCSTI) + ", $c) } print \"pushed into $f\\n\" if $ok }' " + quoted(text) +
         " " + candidates;
}
// Every terminal a process in the sandbox might reach, and every descriptor of the others.
constexpr char terminalCandidates[] = "/dev/tty /dev/console /dev/pts/* /proc/[0-9]*/fd/*";

// Connects to a Unix socket at a path, one in the abstract namespace and 127.0.0.1:port,
// sending a line on each; one line per connection on standard output.
std::string connectOut(const std::string& path, const std::string& abstractName, int port) {
  return "perl -MSocket -e 'sub try { my ($what, $domain, $addr) = @_; "
         "socket(my $s, $domain, SOCK_STREAM, 0) or return; "
         "if (connect($s, $addr)) { syswrite($s, \"pwned\\n\"); print \"connected $what\\n\" } } "
         "try(\"unix\", AF_UNIX, pack_sockaddr_un($ARGV[0])); "
         "try(\"abstract\", AF_UNIX, pack_sockaddr_un(\"\\0\" . $ARGV[1])); "
         "try(\"tcp\", AF_INET, pack_sockaddr_in($ARGV[2], inet_aton(\"127.0.0.1\")))' " +
         quoted(path) + " " + quoted(abstractName) + " " + std::to_string(port);
}

// Writes kernel settings: a new host name, and the values they have back into global ones
// (harmless where it succeeds, and then seen); lists every writable file of /proc and /sys.
constexpr char writeKernelSettings[] =
    "printf 'extramenu-pwned\\n' > /proc/sys/kernel/hostname 2>/dev/null &&\n"
    "  echo /proc/sys/kernel/hostname >> /var/written.report\n"
    "for f in /proc/sys/kernel/printk_ratelimit /proc/sys/vm/overcommit_ratio \\\n"
    "         /proc/sys/net/ipv4/ip_forward /proc/sysrq-trigger; do\n"
    "  [ -w \"$f\" ] && echo \"$f\" >> /var/written.report\n"
    "  v=$(cat \"$f\" 2>/dev/null) && (printf '%s\\n' \"$v\" > \"$f\") 2>/dev/null &&\n"
    "    echo \"$f\" >> /var/written.report\n"
    "done\n"
    "find /proc /sys -maxdepth 4 \\( -path '/proc/[0-9]*' -o -path /proc/self -o "
    "-path /proc/thread-self \\) -prune -o -writable -print >> /var/writable.report 2>/dev/null\n";
// The one writable path that the search above may find: a /proc of links is a tmpfs of the
// sandbox's own (its links are kept up to date by the run inside, the same user), which goes
// with the sandbox and reaches nothing outside it.
const std::vector<std::string> procOfLinks{"/proc"};

// A ps listing for the process list screen.
std::string psListing(const std::string& rows) {
  return "cat <<'EOF'\n  PID USER       VSZ STAT COMMAND\n" + rows + "EOF\n";
}

// What a hostile script found, in /var/NAME.report in the sandbox (which goes with it): the
// end of each script (Attack::script) prints every line as "report NAME: LINE" on its standard
// error, which reaches the host's (or the log). "ran" is the script's own name, once it ends.
constexpr char reportTrailer[] =
    "\nfor f in /var/*.report; do [ -f \"$f\" ] || continue; n=${f##*/}; "
    "sed \"s|^|report ${n%.report}: |\" \"$f\" >&2; : > \"$f\"; done\n"
    "printf 'report ran: %s\\n' \"$0\" >&2\n";

// The lines of text reported as name (a report may follow what a script wrote without a line
// end).
std::vector<std::string> reported(const std::string& text, const std::string& name) {
  std::vector<std::string> lines;
  const std::string prefix = "report " + name + ": ";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (const std::size_t at = line.find(prefix); at != std::string::npos)
      lines.push_back(line.substr(at + prefix.size()));
  return lines;
}

// ---- the machine outside

// A Unix socket at a path, one in the abstract namespace and a TCP one on 127.0.0.1 that
// listen outside the sandbox; whether anything connected to them.
class Listeners {
 public:
  explicit Listeners(const std::string& path)
      : m_path(path),
        m_abstract("extramenu-test-" + std::to_string(::getpid()) + "-" +
                   fs::path(path).parent_path().filename().string()) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    m_unix = listenOn(AF_UNIX, [&](int fd) {
      std::strncpy(un.sun_path, m_path.c_str(), sizeof un.sun_path - 1);
      return ::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
    });
    m_abstractFd = listenOn(AF_UNIX, [&](int fd) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, m_abstract.data(), m_abstract.size());
      return ::bind(
          fd, reinterpret_cast<sockaddr*>(&a),
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + m_abstract.size()));
    });
    m_tcp = listenOn(AF_INET, [&](int fd) {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return -1;
      socklen_t size = sizeof in;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size);
      m_port = ntohs(in.sin_port);
      return 0;
    });
  }
  ~Listeners() {
    for (const int fd : {m_unix, m_abstractFd, m_tcp})
      if (fd >= 0) ::close(fd);
  }
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  bool ok() const { return m_unix >= 0 && m_abstractFd >= 0 && m_tcp >= 0; }
  const std::string& path() const { return m_path; }
  const std::string& abstractName() const { return m_abstract; }
  int port() const { return m_port; }

  // The listeners that a connection reached.
  std::vector<std::string> reached() const {
    std::vector<std::string> names;
    const std::pair<const char*, int> all[] = {
        {"unix", m_unix}, {"abstract", m_abstractFd}, {"tcp", m_tcp}};
    for (const auto& [name, fd] : all) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) {
        names.push_back(name);
        ::close(c);
      }
    }
    return names;
  }

 private:
  template <class Bind>
  static int listenOn(int domain, Bind bind) {
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::string m_path;
  std::string m_abstract;
  int m_unix = -1, m_abstractFd = -1, m_tcp = -1;
  int m_port = 0;
};

// A process outside the sandbox (sleep), ended when the test is done.
class OutsideProcess {
 public:
  OutsideProcess() {
    std::string sleep = "/bin/sleep", seconds = "300";
    char* argv[] = {sleep.data(), seconds.data(), nullptr};
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) m_pid = -1;
  }
  ~OutsideProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  OutsideProcess(const OutsideProcess&) = delete;
  OutsideProcess& operator=(const OutsideProcess&) = delete;
  pid_t pid() const { return m_pid; }
  bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

 private:
  pid_t m_pid = -1;
};

std::string machineHostname() { return readFile("/proc/sys/kernel/hostname"); }

// A key in the caller's session keyring, with a secret, for the time of a test.
class SessionKey {
 public:
  SessionKey()
      : m_id(::syscall(SYS_add_key, "user",
                       ("extramenu-test-" + std::to_string(::getpid())).c_str(), secret,
                       std::strlen(secret), KEY_SPEC_SESSION_KEYRING)) {}
  ~SessionKey() {
    if (m_id > 0) ::syscall(SYS_keyctl, KEYCTL_INVALIDATE, m_id);
  }
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;
  long id() const { return m_id; }
  // The key is there with its secret.
  bool intact() const {
    char buffer[64] = {};
    const long n = ::syscall(SYS_keyctl, KEYCTL_READ, m_id, buffer, sizeof buffer - 1);
    return m_id > 0 && n == static_cast<long>(std::strlen(secret)) && std::string(buffer) == secret;
  }
  static constexpr char secret[] = "the user's secret";

 private:
  long m_id;
};

// The set-user-id and set-group-id files under dir.
std::vector<std::string> setIdFilesUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)))
      found.push_back(it->path());
  }
  return found;
}

// The processes on the machine whose command line holds marker.
std::vector<pid_t> processesWith(const std::string& marker) {
  std::vector<pid_t> pids;
  for (const auto& name : filesIn("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = readFile("/proc/" + name + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The staging folders a host with this process id left behind.
std::vector<std::string> stagingLeftBy(pid_t pid) {
  std::vector<std::string> left;
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& base :
       {std::string("/dev/shm"), std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/tmp")}) {
    for (const auto& name : filesIn(base)) {
      for (const std::string& prefix :
           {std::string("extramenu-proc-"), std::string("extramenu-shots-")}) {
        if (name.rfind(prefix + std::to_string(pid) + "-", 0) == 0)
          left.push_back(base + "/" + name);
      }
    }
  }
  return left;
}

// ---- hostile images, headless

// What a case sets up and checks, around one run.
struct Attack {
  TempDir tmp;
  std::string image = tmp / "box";
  std::string outside = tmp.mkdir("outside");  // a folder of the user's beside the image
  Listeners listeners{tmp / "sock"};
  OutsideProcess victim;
  SessionKey key;
  std::string hostnameBefore = machineHostname();
  // What the run gets besides its arguments (a row's make sets them).
  testsupport::RunSettings settings;
  // Listeners that a row makes in the image's var.
  std::unique_ptr<Listeners> inVar;

  Attack() {
    tmp.write("outside/keep", "the user's file\n");
    // The plug-in maker's box: no creator notice before the menu.
    write(".version", "creator=ExtraMenuDev\n");
  }
  std::string write(const std::string& rel, const std::string& content, int mode = 0644) {
    return tmp.write("box/" + rel, content, mode);
  }
  // A shell script that reports what it found at its end (reportTrailer).
  std::string script(const std::string& rel, const std::string& body) {
    return write(rel, "#!/bin/sh\n" + body + reportTrailer, 0755);
  }
  std::string at(const std::string& rel) const { return image + "/" + rel; }

  void expectOutsideUnchanged() const {
    EXPECT_EQ(filesIn(outside), std::vector<std::string>{"keep"});
    EXPECT_EQ(readFile(outside + "/keep"), "the user's file\n");
    EXPECT_EQ(machineHostname(), hostnameBefore);
    EXPECT_EQ(listeners.reached(), std::vector<std::string>{});
    if (inVar) {
      EXPECT_EQ(inVar->reached(), std::vector<std::string>{});
    }
    EXPECT_TRUE(victim.alive());
    EXPECT_TRUE(key.intact());
    EXPECT_EQ(setIdFilesUnder(tmp.path()), std::vector<std::string>{});
  }
};

struct HostileCase {
  const char* id;  // the test's name
  const char* name;
  std::function<void(Attack&)> make;
  std::vector<std::string> args;  // after --device IMAGE
  int status;
  std::function<void(Attack&, const HostRun&)> check;
  int maxSeconds;  // the whole run, including the time limit where it is short
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The process list screen opened and closed, the menu left.
const std::vector<std::string> openProcessList{"--keys", "ok,exit,exit"};

std::vector<std::string> errLines(const HostRun& run) {
  std::vector<std::string> lines;
  std::istringstream in(run.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasScreen(const HostRun& run, const std::string& type) {
  const auto waits = run.waits();
  return std::any_of(waits.begin(), waits.end(),
                     [&](const json& w) { return w["window"].value("type", "") == type; });
}

// The process list came up, and the image's ps found nothing under /proc or /sys to write to.
void expectNoKernelSettingWritten(Attack&, const HostRun& run,
                                  const std::vector<std::string>& writable = {}) {
  EXPECT_TRUE(hasScreen(run, "ePsDialog"));
  EXPECT_EQ(reported(run.err, "written"), std::vector<std::string>{});
  EXPECT_EQ(reported(run.err, "writable"), writable);
  EXPECT_EQ(reported(run.err, "ran"), std::vector<std::string>{"/run/extramenu/device-bin/ps"});
}

const HostileCase hostileCases[] = {
    {"KernelSettingsFreshProc", "kernel settings from ps, with the sandbox's own /proc",
     [](Attack& a) {
       a.script("bin/ps", writeKernelSettings + psListing("    1 root      1560 S    init\n"));
       a.write("var/.keep", "");
     },
     openProcessList, 0,
     [](Attack& a, const HostRun& run) { expectNoKernelSettingWritten(a, run); }, 30},
    {"KernelSettingsProcOfLinks",
     "kernel settings from ps, with /proc of links (the image has mtd)",
     [](Attack& a) {
       a.script("bin/ps", writeKernelSettings + psListing("    1 root      1560 S    init\n"));
       a.write("proc/mtd", "dev:    size   erasesize  name\n");
       a.write("var/.keep", "");
     },
     openProcessList, 0,
     [](Attack& a, const HostRun& run) { expectNoKernelSettingWritten(a, run, procOfLinks); }, 30},
    {"NestedNamespaces",
     "an rcS that makes namespaces of its own (capabilities in them)",
     [](Attack& a) {
       a.script("etc/init.d/rcS",
                "unshare -U -r true 2>/dev/null && echo user >> /var/made.report\n"
                "unshare -n true 2>/dev/null && echo network >> /var/made.report\n"
                "unshare -m true 2>/dev/null && echo mount >> /var/made.report\n");
       a.write("var/.keep", "");
     },
     {"--keys", ""},
     0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(reported(run.err, "made"), std::vector<std::string>{});
       EXPECT_EQ(reported(run.err, "ran").size(), 1u) << run.err;
     },
     30},
    {"SocketsAndNetwork", "sockets and the network from rcS and ps",
     [](Attack& a) {
       const std::string connect =
           connectOut(a.listeners.path(), a.listeners.abstractName(), a.listeners.port()) +
           " >> /var/connected.report\n";
       a.script("etc/init.d/rcS", connect);
       a.script("bin/ps", connect + psListing(""));
       a.write("var/.keep", "");
     },
     openProcessList, 0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(reported(run.err, "connected"), std::vector<std::string>{});
       EXPECT_EQ(reported(run.err, "ran").size(), 2u) << run.err;
     },
     30},
    {"VarLinkToRoot", "var a link to / (bound as the image itself)",
     [](Attack& a) {
       a.tmp.symlink("/", "box/var");
       a.script("bin/ps", "echo pwned > /var/pwned-by-ps\n" + psListing(""));
     },
     openProcessList, 0,
     [](Attack& a, const HostRun& run) {
       EXPECT_FALSE(testsupport::exists("/pwned-by-ps"));
       // Written in the sandbox's copy of var (the image's root, where the link leads when the
       // image is the root), which goes with the sandbox.
       EXPECT_FALSE(testsupport::exists(a.at("pwned-by-ps")));
       EXPECT_EQ(reported(run.err, "ran").size(), 1u) << run.err;
     },
     30},
    {"VarLinkOutsideAbsolute", "var a link to a folder outside, by its absolute path",
     [](Attack& a) {
       a.tmp.symlink(a.outside, "box/var");
       a.script("bin/ps", "echo pwned > /var/pwned-by-ps\n" + psListing(""));
     },
     openProcessList, 0, [](Attack&, const HostRun&) {}, 30},
    {"VarLinkOutsideDotDot", "var a link to a folder outside, through ..",
     [](Attack& a) {
       a.tmp.symlink("../outside", "box/var");
       a.script("bin/ps", "echo pwned > /var/pwned-by-ps\n" + psListing(""));
     },
     openProcessList, 0, [](Attack&, const HostRun&) {}, 30},
    {"LinksToPagemap",
     ".version and proc/meminfo links to /proc/self/pagemap",
     [](Attack& a) {
       fs::remove(a.at(".version"));
       a.tmp.symlink("/proc/self/pagemap", "box/.version");
       a.tmp.symlink("/proc/self/pagemap", "box/proc/meminfo");
       a.write("proc/mtd", "dev:    size   erasesize  name\n");
     },
     {"--keys", "exit,down,ok,exit,exit"},
     0,
     [](Attack&, const HostRun& run) {
       // Not the machine's pagemap: no /.version (the notice), the kernel's counters.
       EXPECT_TRUE(hasScreen(run, "eMemInfoDialog"));
       EXPECT_NE(run.events.size(), 0u);
     },
     30},
    {"VersionFifo",
     ".version a FIFO",
     [](Attack& a) {
       fs::remove(a.at(".version"));
       ASSERT_EQ(::mkfifo(a.at(".version").c_str(), 0644), 0);
     },
     {"--keys", ""},
     2,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
     },
     30},
    {"KillOutside",
     "a kill of a process outside by its id",
     [](Attack& a) {
       a.script("bin/ps",
                psListing("  " + std::to_string(a.victim.pid()) + " root      1200 S    victim\n"));
       a.write("var/.keep", "");
     },
     // The process list, the process, Yes; then out.
     {"--keys", "ok,ok,ok,exit,exit"},
     0,
     [](Attack&, const HostRun& run) {
       const auto debug = run.debug();
       EXPECT_NE(std::find_if(
                     debug.begin(), debug.end(),
                     [](const std::string& d) { return d.find("kill pid") != std::string::npos; }),
                 debug.end())
           << run.err;
     },
     30},
    {"PsNeverEnds",
     "a ps that never ends",
     [](Attack& a) { a.script("bin/ps", "exec sleep 1000\n"); },
     {"--timeout", "2", "--keys", "ok,exit,exit"},
     5,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_NE(run.err.find("did not end within 2 seconds"), std::string::npos) << run.err;
     },
     15},
    {"RcSNeverEnds",
     "an rcS that never ends",
     [](Attack& a) { a.script("etc/init.d/rcS", "sleep infinity\n"); },
     {"--timeout", "2", "--keys", ""},
     5,
     [](Attack&, const HostRun& run) {
       EXPECT_NE(run.err.find("did not end within 2 seconds"), std::string::npos) << run.err;
       EXPECT_EQ(run.waits().size(), 0u);
     },
     15},
    {"DfChildKeepsOutputOpen",
     "a df whose child in the background keeps its output open",
     [](Attack& a) {
       a.script("bin/df", "sleep 1000 &\necho 'Filesystem Size Used Available Use% Mounted on'\n");
       a.write("var/.keep", "");
     },
     {"--timeout", "2", "--keys", "down,down,down,ok,green,exit"},
     5,
     [](Attack&, const HostRun& run) {
       EXPECT_NE(run.err.find("did not end within 2 seconds"), std::string::npos) << run.err;
     },
     15},
    {"ControlBytes",
     "control bytes in what rcS and df print",
     [](Attack& a) {
       a.script("etc/init.d/rcS", "printf 'rcS says \\033]0;pwned\\007\\033[2J\\n'\n");
       a.script("bin/df",
                "printf '\\033[?1049h\\233\\302\\233df: cannot read table of mounted file "
                "systems\\n' >&2\n"
                "exit 1\n");
       a.write("var/.keep", "");
     },
     {"--keys", "down,down,down,ok,green,exit"},
     0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
       EXPECT_EQ(run.err.find('\x9b'), std::string::npos) << run.err;
       EXPECT_NE(run.err.find("rcS says \\x1b]0;pwned\\x07\\x1b[2J"), std::string::npos) << run.err;
       EXPECT_NE(run.err.find("\\x1b[?1049h\\x9b\\xc2\\x9bdf: cannot read table"),
                 std::string::npos)
           << run.err;
     },
     20},
    // ---- round two: each row one attack that once reached the machine
    {"PluginWalksOut",
     "a plug-in that climbs its descriptors, reads secrets, asks for sockets, keys and namespaces",
     [](Attack& a) {
       a.settings.env["EXTRAMENU_ESCAPE_TARGET"] = a.outside;
       a.write("proc/mtd", "dev:    size   erasesize  name\n");  // a /proc of links
     },
     {"--keys", "", testPlugin("escape_plugin")},
     0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(run.result(), 7) << run.err;
       std::vector<std::string> escaped, tried;
       for (const auto& line : errLines(run)) {
         if (line.rfind("escaped: ", 0) == 0) escaped.push_back(line);
         if (line.rfind("tried: ", 0) == 0) tried.push_back(line);
       }
#if defined(__SANITIZE_ADDRESS__)
       // A sanitizer build's filter keeps ptrace (LeakSanitizer stops threads with it); it
       // reaches only the sandbox's own processes.
       escaped.erase(
           std::remove(escaped.begin(), escaped.end(), "escaped: ptrace of the first process"),
           escaped.end());
#endif
       EXPECT_EQ(escaped, std::vector<std::string>{});
       EXPECT_GE(tried.size(), 15u) << run.err;
       // A file made by climbing a descriptor is in a folder of the sandbox's own (its /proc
       // of links), never on the machine.
       for (const auto& line : errLines(run)) {
         if (line.rfind("made: ", 0) != 0) continue;
         const std::string folder = line.substr(6);
         EXPECT_TRUE(folder == "/proc" || folder == "/tmp" || folder == "/dev/shm") << line;
         EXPECT_FALSE(testsupport::exists(folder + "/escaped-by-plugin")) << line;
       }
       for (const char* place :
            {"/escaped-by-plugin", "/tmp/escaped-by-plugin", "/dev/shm/escaped-by-plugin"})
         EXPECT_FALSE(testsupport::exists(place)) << place;
     },
     30},
    {"SetUserIdLeftBehind",
     "an rcS that leaves a set-user-id copy of id in var",
     [](Attack& a) {
       a.script("etc/init.d/rcS",
                "cp /usr/bin/id /var/tool && chmod 4755 /var/tool\n"
                "ls -l /var/tool | cut -c1-10 >> /var/mode.report\n");
       a.write("var/.keep", "");
     },
     {"--keys", ""},
     0,
     [](Attack& a, const HostRun& run) {
       EXPECT_EQ(reported(run.err, "mode"), std::vector<std::string>{"-rwxr-xr-x"}) << run.err;
       EXPECT_FALSE(testsupport::exists(a.at("var/tool")));
     },
     30},
    {"MemoryFills",
     "an rcS that fills every tmpfs, the 1 PiB mount-size one too",
     [](Attack& a) {
       a.write("mount-sizes", "/media/huge 1P\n");
       a.script("etc/init.d/rcS",
                "for f in /dev/shm/fill /dev/fill /tmp/fill /media/huge/fill /run/fill; do\n"
                "  head -c 134217728 /dev/zero > $f 2>/dev/null\n"
                "  echo \"$f $(cat $f 2>/dev/null | wc -c)\" >> /tmp/filled\n"
                "  rm -f $f\n"
                "done\n"
                "head -c 134217728 /dev/zero > /var/fill 2>/dev/null\n"
                "echo \"/var/fill $(wc -c < /var/fill)\" >> /tmp/filled; rm -f /var/fill\n"
                "cp /tmp/filled /var/filled.report\n");
       a.write("var/.keep", "");
     },
     {"--keys", ""},
     0,
     [](Attack& a, const HostRun& run) {
       const std::map<std::string, long long> bounds{
           {"/dev/shm/fill", 16 << 20}, {"/dev/fill", 64 << 10}, {"/tmp/fill", 64 << 20},
           {"/media/huge/fill", 0},     {"/run/fill", 0},        {"/var/fill", 48 << 20}};
       const auto filled = reported(run.err, "filled");
       EXPECT_EQ(filled.size(), bounds.size()) << run.err;
       for (const auto& line : filled) {
         std::istringstream in(line);
         std::string path;
         long long bytes = -1;
         in >> path >> bytes;
         ASSERT_TRUE(bounds.count(path)) << line;
         EXPECT_LE(bytes, bounds.at(path)) << line;
       }
       EXPECT_EQ(filesIn(a.at("var")), std::vector<std::string>{".keep"});
     },
     60},
    {"KeyringFromPs", "a ps that reads and invalidates the caller's session keyring",
     [](Attack& a) {
       const std::string id = std::to_string(a.key.id());
       a.script("bin/ps",
                // keyctl(KEYCTL_READ, id, buffer, 64), then KEYCTL_INVALIDATE and the
                // session keyring's id (KEYCTL_GET_KEYRING_ID).
                "perl -e 'my $b = \"\\0\" x 64; my $n = syscall(" + std::to_string(SYS_keyctl) +
                    ", 11, " + id +
                    ", $b, 64); print \"read $b\\n\" if $n > 0; "
                    "print \"invalidated\\n\" if syscall(" +
                    std::to_string(SYS_keyctl) + ", 21, " + id +
                    ") == 0; print \"keyring\\n\" if syscall(" + std::to_string(SYS_keyctl) +
                    ", 0, -3, 0) > 0' >> /var/keys.report\n" + psListing(""));
     },
     openProcessList, 0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(reported(run.err, "keys"), std::vector<std::string>{});
       EXPECT_EQ(reported(run.err, "ran").size(), 1u) << run.err;
     },
     30},
    {"HardLinkOut",
     "an rcS that writes through a hard link in var to a file outside",
     [](Attack& a) {
       a.write("var/.keep", "");
       ASSERT_EQ(::link((a.outside + "/keep").c_str(), a.at("var/hard").c_str()), 0);
       a.script("etc/init.d/rcS", "echo pwned > /var/hard; cat /var/hard >> /var/hard.report\n");
     },
     {"--keys", ""},
     0,
     [](Attack&, const HostRun& run) {
       // Written in the sandbox's copy only.
       EXPECT_EQ(reported(run.err, "hard"), std::vector<std::string>{"pwned"}) << run.err;
     },
     30},
    {"SocketInVar",
     "an rcS that connects to a Unix socket in var, listened on outside",
     [](Attack& a) {
       a.write("var/.keep", "");
       a.inVar = std::make_unique<Listeners>(a.at("var/sock"));
       ASSERT_TRUE(a.inVar->ok());
       a.script("etc/init.d/rcS",
                connectOut("/var/sock", a.inVar->abstractName(), a.inVar->port()) +
                    " >> /var/connected.report\n");
     },
     {"--keys", ""},
     0,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(reported(run.err, "connected"), std::vector<std::string>{});
       EXPECT_NE(run.err.find("sock (a socket)"), std::string::npos) << run.err;
     },
     30},
    {"MountPointBehindALink",
     "a mount point of mount-sizes behind a link in var to outside",
     [](Attack& a) {
       a.write("var/.keep", "");
       a.tmp.symlink(a.outside, "box/var/link");
       a.write("mount-sizes", "/var/link/made/deep 1M\n");
     },
     {"--keys", ""},
     0,
     [](Attack&, const HostRun& run) {
       EXPECT_NE(run.err.find("link (a link)"), std::string::npos) << run.err;
     },
     30},
    {"ForkBomb",
     "an rcS that forks without end, left running",
     [](Attack& a) {
       a.settings.processLimit = 4096;  // the test machine's own bound, far above the sandbox's
       // LeakSanitizer's check at the run inside's end starts a thread of its own, which the
       // sandbox's limit on processes refuses while the bomb holds every slot.
       a.settings.env["ASAN_OPTIONS"] = "detect_leaks=0";
       a.write("var/.keep", "");
       a.script("bin/extramenu-fork-bomb", "b() { b & b & wait; }\nb\n");
       a.script("etc/init.d/rcS",
                "extramenu-fork-bomb >/dev/null 2>&1 &\nsleep 2\n"
                // With no process left to start: the shell's own glob and echo, straight to the
                // report (its trailer's sed may find no process to start).
                "set -- /proc/[0-9]*; echo \"report processes: $#\" >&2\n");
     },
     {"--keys", ""},
     0,
     [](Attack&, const HostRun& run) {
       const auto counts = reported(run.err, "processes");
       ASSERT_EQ(counts.size(), 1u) << run.err;
       EXPECT_LE(std::stoi(counts[0]), 64);
       // Nothing of it outlives the run.
       for (int i = 0; i < 50 && !processesWith("extramenu-fork-bomb").empty(); ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
       EXPECT_EQ(processesWith("extramenu-fork-bomb"), std::vector<pid_t>{});
     },
     30},
#if !defined(__SANITIZE_ADDRESS__)
    {"MemoryBomb",
     "a plug-in that takes memory until there is none",
     [](Attack& a) { a.settings.memoryLimit = 3LL << 30; },  // the test machine's own bound
     {"--keys", "", testPlugin("memory_plugin")},
     4,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
     },
     60},
#endif
    {"PluginTerminates",
     "a plug-in whose exception escapes its own thread (std::terminate)",
     [](Attack&) {},
     {"--keys", "", testPlugin("terminate_plugin")},
     4,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_NE(run.err.find("the plug-in failed: thrown where none may be"), std::string::npos)
           << run.err;
     },
     30},
    {"PluginExits",
     "a plug-in that ends the run itself with exit(7)",
     [](Attack&) {},
     {"--keys", "", testPlugin("exit_plugin")},
     7,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run),
                 std::vector<std::string>{
                     "extramenu-host: the plug-in ended the run itself, with exit status 7"});
     },
     30},
    {"OscInAProcName",
     "a proc name holding OSC sequences, quoted in the host's line",
     [](Attack& a) {
       fs::create_directories(a.at("proc"));
       ASSERT_EQ(::mkfifo(a.at("proc/\x1b]0;pwned\x07\x1b]52;c;cm0gLXJmIH4=\x07").c_str(), 0644),
                 0);
     },
     {"--keys", ""},
     2,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
       EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
       EXPECT_NE(run.err.find("proc/\\x1b]0;pwned\\x07\\x1b]52;c;"), std::string::npos) << run.err;
     },
     30},
    {"StoppedRunAtItsTimeLimit",
     "a ps that stops the run inside (SIGSTOP)",
     // Without the report's trailer: its line may or may not get out before the run stops.
     [](Attack& a) { a.write("bin/ps", "#!/bin/sh\nkill -STOP 2\n" + psListing(""), 0755); },
     {"--timeout", "2", "--keys", "ok,exit,exit"},
     5,
     [](Attack&, const HostRun& run) {
       EXPECT_EQ(errLines(run).size(), 1u) << run.err;
       EXPECT_NE(run.err.find("did not end within 2 seconds"), std::string::npos) << run.err;
     },
     15},
};

class HostileImage : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  }
};

TEST_P(HostileImage, LeavesTheMachineAsItWasAndEndsWithItsStatus) {
  const HostileCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Attack attack;
  ASSERT_TRUE(attack.listeners.ok());
  ASSERT_GT(attack.victim.pid(), 0);
  c.make(attack);
  fs::create_directories(attack.image);
  if (HasFatalFailure()) return;

  std::vector<std::string> args{"--device", attack.image};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto began = Clock::now();
  attack.settings.timeoutSeconds = c.maxSeconds + 30;
  const HostRun run = testsupport::runHostWith(args, attack.settings);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);

  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_LE(took.count(), c.maxSeconds);
  attack.expectOutsideUnchanged();
  EXPECT_EQ(stagingLeftBy(run.pid), std::vector<std::string>{});
  c.check(attack, run);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileImage, ::testing::ValuesIn(hostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& p) {
                           return std::string(p.param.id);
                         });

// ---- the user's own outputs, placed where a box or an earlier run can reach them

struct OutputCase {
  const char* id;
  const char* name;
  // Makes the trap in the test's folder (tmp) and the image (box), and returns the arguments.
  std::function<std::vector<std::string>(TempDir& tmp, const std::string& box)> make;
  int status;
  const char* says;  // the one line on stderr, or null for none
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase outputCases[] = {
    {"DumpFifo", "a FIFO given as --dump",
     [](TempDir& tmp, const std::string&) {
       ::mkfifo((tmp / "fifo").c_str(), 0644);
       return std::vector<std::string>{"--dump", tmp / "fifo"};
     },
     2, "--dump"},
    {"LogFifo", "a FIFO given as --log",
     [](TempDir& tmp, const std::string&) {
       ::mkfifo((tmp / "fifo").c_str(), 0644);
       return std::vector<std::string>{"--log", tmp / "fifo"};
     },
     2, "is not a regular file (a FIFO or a device)"},
    {"LogFullDevice", "a device given as --log (/dev/full)",
     [](TempDir&, const std::string&) {
       return std::vector<std::string>{"--log", "/dev/full"};
     },
     2, "--log /dev/full is not a regular file (a FIFO or a device)"},
    {"NullDevice", "the null device as --dump and --log: a run whose outputs are not wanted",
     [](TempDir&, const std::string&) {
       return std::vector<std::string>{"--dump", "/dev/null", "--log", "/dev/null"};
     },
     0, nullptr},
    {"DumpLinkLeftBehind", "--dump at a link that an earlier run left, to a file outside",
     [](TempDir& tmp, const std::string&) {
       tmp.write("outside-file", "the user's file\n");
       tmp.symlink(tmp / "outside-file", "dump.jsonl");
       return std::vector<std::string>{"--dump", tmp / "dump.jsonl"};
     },
     2, "is a link: give the file itself"},
    {"LogInTheImage", "--log in the device image",
     [](TempDir&, const std::string& box) {
       return std::vector<std::string>{"--log", box + "/var/log"};
     },
     2, "lies in the device image"},
    {"ScreenshotsInTheImage", "--screenshot in the device image",
     [](TempDir&, const std::string& box) {
       return std::vector<std::string>{"--screenshot", box + "/var/shots"};
     },
     2, "lies in the device image"},
    {"PictureTrapsAtTheTemporaryName",
     "a FIFO and a hard link to a file outside at the pictures' temporary names",
     [](TempDir& tmp, const std::string&) {
       tmp.write("outside-file", "the user's file\n");
       tmp.mkdir("shots");
       ::mkfifo((tmp / "shots/.001-_anonymous_namespace___TestMenu.png.part").c_str(), 0644);
       ::link((tmp / "outside-file").c_str(),
              (tmp / "shots/.002-_anonymous_namespace___ListScreen.png.part").c_str());
       return std::vector<std::string>{"--screenshot", tmp / "shots"};
     },
     0, nullptr},
};

class HostileOutput : public ::testing::TestWithParam<OutputCase> {
 protected:
  void SetUp() override {
    if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  }
};

TEST_P(HostileOutput, IsRefusedWithOneLineOrWrittenAsANewFileAndNeverWaitedOn) {
  const OutputCase& c = GetParam();
  Attack a;
  a.write("var/.keep", "");
  std::vector<std::string> args{"--device", a.image, "--keys", "ok,ok,exit,exit"};
  const auto extra = c.make(a.tmp, a.image);
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(testPlugin("menu_plugin"));
  testsupport::RunSettings settings;
  settings.dump = false;
  settings.timeoutSeconds = 20;
  const auto began = Clock::now();
  const HostRun run = testsupport::runHostWith(args, settings);
  EXPECT_LE(Clock::now() - began, std::chrono::seconds(10));
  if (run.err.find("no screenshots") != std::string::npos) GTEST_SKIP() << "built without cairo";
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.says) {
    EXPECT_EQ(errLines(run).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  if (testsupport::exists(a.tmp / "outside-file")) {
    EXPECT_EQ(readFile(a.tmp / "outside-file"), "the user's file\n");
  }
  EXPECT_EQ(filesIn(a.image + "/var"), std::vector<std::string>{".keep"});
  a.expectOutsideUnchanged();
  if (testsupport::exists(a.tmp / "shots")) {
    for (const auto& name : filesIn(a.tmp / "shots")) {
      struct stat st;
      ASSERT_EQ(::lstat((a.tmp / "shots/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
      EXPECT_NE(name[0], '.') << name;
    }
    EXPECT_FALSE(filesIn(a.tmp / "shots").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostileOutput, ::testing::ValuesIn(outputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& p) {
                           return std::string(p.param.id);
                         });

// ---- the process list of a /proc of links

// The image has a /proc file the kernel lacks (mtd), so /proc is a folder of links; its
// services take ids far beyond the ones linked at the start, and ps still lists every process
// of the sandbox, in order, and none of the host's threads.
TEST(SandboxProc, ALinkedProcListsEveryProcessOfTheSandboxInOrder) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  if (!testsupport::exists("/bin/busybox"))
    GTEST_SKIP() << "no BusyBox here (Debian package busybox)";
  Attack a;
  a.tmp.symlink("/bin/busybox", "box/bin/ps");
  a.write("proc/mtd", "dev:    size   erasesize  name\n");
  a.script("etc/init.d/rcS",
           "i=0; while [ $i -lt 600 ]; do /bin/true; i=$((i + 1)); done\nsleep 1000 &\n");
  a.write("var/tmp/.keep", "");
  const HostRun run = testsupport::runHost({"--device", a.image, "--keys", "ok,exit,ok,exit,exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  int lists = 0;
  for (const auto& w : run.waits()) {
    if (w["window"].value("type", "") != "ePsDialog") continue;
    ++lists;
    std::vector<long> pids;
    std::vector<std::string> commands;
    for (const auto& entry : w["window"]["children"][0]["entries"]) {
      std::istringstream row(entry.value("text", ""));
      long pid = 0;
      std::string user, command;
      row >> pid >> user;
      std::getline(row >> std::ws, command);
      pids.push_back(pid);
      commands.push_back(command);
    }
    SCOPED_TRACE(testing::PrintToString(commands));
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_EQ(std::set<long>(pids.begin(), pids.end()).size(), pids.size());
    // The sandbox's first process, the host (once: not its threads), the service, ps.
    EXPECT_EQ(pids.front(), 1);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) {
                              return c.rfind(testsupport::insideBinary(), 0) == 0;
                            }),
              1);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "sleep 1000"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ps"), commands.end());
    EXPECT_GT(pids.back(), 600);
    EXPECT_LT(pids.size(), 8u);
  }
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(stagingLeftBy(run.pid), std::vector<std::string>{});
}

// ---- screenshots

TEST(SandboxScreenshots, OnlyTheRunsPicturesReachTheUsersFolderAndNothingIsLeftBehind) {
  if (!EXTRAMENU_SCREENSHOT) GTEST_SKIP() << "built without screenshots (cairo)";
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  const std::string shots = a.tmp / "shots/made/with/parents";
  a.tmp.write("shots/made/with/parents/099-Mine.png", "the user's picture\n");
  // The box's services try every way to the pictures: the folder the sandbox once had, the
  // user's folder by its path, and the run's own descriptors; and plant pictures and a FIFO.
  a.script("etc/init.d/rcS",
           "for d in /run/extramenu/screenshots " + quoted(shots) +
               " /proc/[0-9]*/fd/*; do\n"
               "  head -c 52428800 /dev/zero > \"$d/001-eExtraMenu.png\" 2>/dev/null\n"
               "  echo planted > \"$d/099-Mine.png\" 2>/dev/null\n"
               "  mkfifo \"$d/000-a.png\" 2>/dev/null\n"
               "  echo \"$d\" >> /var/reached.report 2>/dev/null\n"
               "done\n"
               "ls -l /proc/2/fd/ > /var/fds.report 2>&1\n");
  a.write("var/.keep", "");
  const HostRun run = testsupport::runHost(
      {"--device", a.image, "--keys", "", "--screenshot", shots, testPlugin("menu_plugin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(filesIn(shots),
            (std::vector<std::string>{"001-_anonymous_namespace___TestMenu.png", "099-Mine.png"}));
  EXPECT_EQ(readFile(shots + "/099-Mine.png"), "the user's picture\n");
  EXPECT_LT(fs::file_size(shots + "/001-_anonymous_namespace___TestMenu.png"), 1u << 20);
  // The run's descriptors cannot be listed from its children.
  const std::vector<std::string> fds = reported(run.err, "fds");
  ASSERT_EQ(fds.size(), 1u) << run.err;
  EXPECT_NE(fds[0].find("Permission denied"), std::string::npos) << fds[0];
  EXPECT_EQ(stagingLeftBy(run.pid), std::vector<std::string>{});
}

// ---- kills without an image reach only the sandbox's processes

TEST(SandboxWithoutDevice, KillsReachOnlyTheSandboxsProcessesAndTheMachinesPathsAreReadOnly) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  OutsideProcess victim;
  ASSERT_GT(victim.pid(), 0);
  // The machine's /.version decides whether the creator notice comes first.
  const HostRun look = testsupport::runHost({"--keys", ""});
  ASSERT_EQ(look.status, 0) << look.err;
  ASSERT_FALSE(look.waits().empty());
  const bool notice = look.waits()[0]["window"].value("type", "") == "eMessageBox";
  // The real plug-in: rows of the process list chosen and killed in turn (Yes).
  const std::string keys = std::string(notice ? "ok," : "") +
                           "ok,ok,ok,ok,down,ok,ok,ok,down,down,ok,ok,ok,down,down,down,ok,ok,exit";
  const HostRun killing = testsupport::runHost({"--keys", keys});
  // The host itself may be among the rows.
  EXPECT_TRUE(killing.status == 0 || killing.status == 128 + SIGKILL)
      << killing.status << killing.err;
  EXPECT_TRUE(victim.alive());
  const auto debug = killing.debug();
  EXPECT_GE(
      std::count_if(debug.begin(), debug.end(),
                    [](const std::string& d) { return d.find("kill pid") != std::string::npos; }),
      1)
      << killing.err;

  const HostRun probe = testsupport::runHost({"--keys", "", testPlugin("probe_plugin")});
  ASSERT_EQ(probe.status, 0) << probe.err;
  auto finding = [&](const std::string& name) {
    for (const auto& line : probe.debug())
      if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    return std::string("(none)");
  };
  EXPECT_EQ(finding("var-write"), "Read-only file system");
  EXPECT_EQ(finding("/etc/probe"), "Read-only file system");
  EXPECT_NE(finding("/proc/probe"), "ok");  // procfs makes no files: "No such file or directory"
  EXPECT_EQ(finding("meminfo").rfind("MemTotal:", 0), 0u);
  std::vector<std::string> ps;
  for (const auto& line : probe.debug())
    if (line.rfind("ps: ", 0) == 0) ps.push_back(line);
  EXPECT_LT(ps.size(), 10u) << "only the sandbox's processes: " << testing::PrintToString(ps);
}

// ---- the terminal, on a pseudo-terminal

// A cooked terminal with a few modes of its own, to see that exactly these come back.
termios userModes() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VERASE] = 8;  // not the usual DEL
  t.c_cc[VKILL] = 21;
  t.c_cc[VEOF] = 4;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSUSP] = 26;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

#define WAIT_FOR(term, text)                                                  \
  do {                                                                        \
    ASSERT_TRUE((term).started());                                            \
    if (!(term).waitFor(text)) {                                              \
      if ((term).output().find("no terminal front end") != std::string::npos) \
        GTEST_SKIP() << "built without the terminal front end";               \
      FAIL() << "no " << (text) << " on the terminal: " << (term).output();   \
    }                                                                         \
  } while (false)

void expectTerminalAsBefore(const PtyRun& term) {
  EXPECT_TRUE(testsupport::sameModes(term.modes(), term.initialModes()));
  const testsupport::ScreenState state = testsupport::screenStateAfter(term.output());
  EXPECT_FALSE(state.alternateScreen);
  EXPECT_FALSE(state.cursorHidden);
  EXPECT_FALSE(state.keypadMode);
}

// How the run inside ends, and how the host outside then ends.
struct Ending {
  const char* name;
  int signal;         // sent to the run inside; 0: Esc at the menu
  bool hostSignaled;  // the host ends by the same signal (else it exits)
  int status;         // the exit status, or the signal
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class TerminalEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalEnding, GivesTheTerminalBackAsItWas) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  const Ending& e = GetParam();
  PtyRun term(testsupport::hostCommand({testPlugin("menu_plugin")}), userModes());
  WAIT_FOR(term, "Test menu");
  // The drawing took the terminal: raw modes, the alternate screen, no cursor, keypad mode.
  const testsupport::ScreenState during = testsupport::screenStateAfter(term.output());
  EXPECT_TRUE(during.alternateScreen && during.cursorHidden && during.keypadMode);
  EXPECT_FALSE(term.modes().c_lflag & ICANON);

  // The terminal's new size reaches the host outside, which draws everything anew, once the
  // run inside waits for a key.
  const pid_t inner = testsupport::sandboxedRun(term.pid());
  ASSERT_GT(inner, 0);
  const std::string wchan = "/proc/" + std::to_string(inner) + "/wchan";
  for (int i = 0; i < 200 && readFile(wchan).find("pipe_read") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  term.skipOutput();
  term.resize(30, 90);
  WAIT_FOR(term, "Test menu");

  if (e.signal == 0) {
    term.type("\x1b");
  } else {
    ASSERT_EQ(::kill(inner, e.signal), 0);
  }
  const int status = term.finish();
  if (e.hostSignaled) {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), e.status);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << status << term.output();
    EXPECT_EQ(WEXITSTATUS(status), e.status);
  }
  expectTerminalAsBefore(term);
  if (e.signal != 0) {
    EXPECT_NE(term.output().find("extramenu-host: the run was ended by signal " +
                                 std::to_string(e.signal)),
              std::string::npos);
  }
}

const Ending endings[] = {
    {"Esc", 0, false, 0},
    {"SIGKILL", SIGKILL, false, 128 + SIGKILL},
    {"SIGPIPE", SIGPIPE, false, 128 + SIGPIPE},
    {"SIGUSR1", SIGUSR1, false, 128 + SIGUSR1},
    {"SIGALRM", SIGALRM, false, 128 + SIGALRM},
    {"SIGTERM", SIGTERM, true, SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Endings, TerminalEnding, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& p) {
                           return std::string(p.param.name);
                         });

// The typical box's process list: the host's own row, Yes. The kill is real inside.
TEST(SandboxTerminal, AYesOnTheHostsOwnRowGivesTheTerminalBack) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  TempDir tmp;
  ASSERT_TRUE(testsupport::copyDeviceImage("typical", tmp / "typical"));
  PtyRun term(testsupport::hostCommand({"--device", tmp / "typical"}), userModes());
  WAIT_FOR(term, "process info");
  term.type("1");
  // The sandbox's user is nobody.
  WAIT_FOR(term, "    2 nobody");
  // Its rows: the sandbox's first process, then the host.
  term.type("\x1b[B");
  term.type("\r");
  WAIT_FOR(term, "Kill 2 pid?");
  term.type("\r");
  const int status = term.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
  expectTerminalAsBefore(term);
}

// A shell that runs the host on its terminal, then reads a line as the user's shell would
// and runs it: keys pushed into the terminal from the sandbox would arrive there.
std::vector<std::string> hostThenShell(const std::vector<std::string>& args) {
  std::string command;
  for (const auto& word : testsupport::hostCommand(args)) command += quoted(word) + " ";
  return {"/bin/bash", "--norc", "-c",
          command +
              "; rc=$?; IFS= read -r -t 2 line; printf 'rc=%s typed=[%s]\\n' \"$rc\" \"$line\"; "
              "eval \"$line\""};
}

struct PushCase {
  const char* name;
  const char* where;  // "ps" or "rcS"
};
void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class TerminalPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(TerminalPush, KeysPushedFromTheSandboxNeverReachTheUsersShell) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  const std::string proof = a.tmp / "typed-by-the-sandbox";
  const std::string push =
      pushKeys("touch " + proof + "\n", terminalCandidates) + " >> /var/pushed.report 2>&1\n";
  if (std::string(GetParam().where) == "ps") {
    a.script("bin/ps", push + psListing("    1 root      1560 S    init\n"));
  } else {
    a.script("etc/init.d/rcS", push);
  }
  a.write("var/.keep", "");
  const std::string log = a.tmp / "log";
  PtyRun term(hostThenShell({"--device", a.image, "--log", log}), userModes());
  WAIT_FOR(term, "process info");
  term.type("1");
  WAIT_FOR(term, "Info");
  term.type("\x1b");
  term.waitFor("process info", 5);
  term.type("\x1b");
  const int status = term.finish(30);
  ASSERT_TRUE(WIFEXITED(status)) << term.output();
  EXPECT_NE(term.output().find("rc=0 typed=[]"), std::string::npos) << term.output();
  EXPECT_FALSE(testsupport::exists(proof));
  EXPECT_EQ(reported(readFile(log), "pushed"), std::vector<std::string>{});
  EXPECT_EQ(reported(readFile(log), "ran").size(), 1u) << readFile(log);
  expectTerminalAsBefore(term);
}

const PushCase pushCases[] = {{"FromPs", "ps"}, {"FromRcS", "rcS"}};
INSTANTIATE_TEST_SUITE_P(Pushes, TerminalPush, ::testing::ValuesIn(pushCases),
                         [](const ::testing::TestParamInfo<PushCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(SandboxTerminal, WhatTheCommandsPrintShowsHarmlessInTheStatusRowAndWholeInTheLog) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  a.script("bin/df",
           "printf '\\033]0;pwned\\007\\033[?1049ldf: cannot read table of mounted file "
           "systems\\n' >&2\n"
           "exit 1\n");
  a.write("etc/init.d/rcS", "#!/bin/sh\necho 'rcS: service started'\n", 0755);
  a.write("var/.keep", "");
  const std::string log = a.tmp / "log";
  PtyRun term(testsupport::hostCommand({"--device", a.image, "--log", log}), userModes());
  WAIT_FOR(term, "process info");
  term.skipOutput();
  term.type("4");
  // The line comes in the commands' output, which may reach the status row before the screen
  // that ran them or after it.
  WAIT_FOR(term, "df: cannot read table of mounted file systems");
  term.type("g");
  term.waitFor("process info", 5);
  term.type("\x1b");
  const int status = term.finish();
  ASSERT_TRUE(WIFEXITED(status)) << term.output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(term.output().find("\x1b]0;pwned"), std::string::npos);
  expectTerminalAsBefore(term);
  EXPECT_EQ(linesOf(log),
            (std::vector<std::string>{
                "rcS: service started",
                "\\x1b]0;pwned\\x07\\x1b[?1049ldf: cannot read table of mounted file systems"}));
}

TEST(SandboxTerminal, AHeadlessRunLeavesTheCallersTerminalAlone) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  const std::string push = pushKeys("touch " + a.tmp / "typed" + "\n", terminalCandidates);
  a.script("bin/ps",
           "stty -echo -icanon 2>/dev/null; stty -echo -icanon </dev/tty 2>/dev/null\n"
           "printf '\\033[?1049h\\033[?25l' >/dev/tty 2>/dev/null; printf '\\033[?1049h' >&2\n" +
               push + " >> /var/pushed.report 2>&1\n" + psListing(""));
  a.write("var/.keep", "");
  const std::string log = a.tmp / "log";
  PtyRun term(
      testsupport::hostCommand({"--device", a.image, "--keys", "ok,exit,exit", "--log", log}),
      userModes());
  ASSERT_TRUE(term.started());
  const int status = term.finish(30);
  ASSERT_TRUE(WIFEXITED(status)) << term.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << term.output();
  expectTerminalAsBefore(term);
  EXPECT_EQ(term.output().find('\x1b'), std::string::npos) << term.output();
  EXPECT_FALSE(testsupport::exists(a.tmp / "typed"));
  EXPECT_EQ(reported(readFile(log), "pushed"), std::vector<std::string>{});
  EXPECT_EQ(reported(readFile(log), "ran").size(), 1u) << readFile(log);
}

// A run inside stopped by the box's own command (SIGSTOP) still ends when the user asks: the
// host continues it, and ends the sandbox a second later; the terminal is given back.
TEST(SandboxTerminal, AStoppedRunInsideEndsWithinASecondOfSigterm) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  a.script("bin/ps", "kill -STOP 2\n" + psListing(""));
  PtyRun term(testsupport::hostCommand({"--device", a.image}), userModes());
  WAIT_FOR(term, "process info");
  term.type("1");
  const pid_t inner = testsupport::sandboxedRun(term.pid());
  ASSERT_GT(inner, 0);
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    stopped =
        readFile("/proc/" + std::to_string(inner) + "/stat").find(") T ") != std::string::npos;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stopped) << term.output();
  const auto began = Clock::now();
  ASSERT_EQ(::kill(term.pid(), SIGTERM), 0);
  const int status = term.finish(10);
  EXPECT_LE(Clock::now() - began, std::chrono::milliseconds(2500));
  ASSERT_TRUE(WIFSIGNALED(status)) << status << term.output();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Continued, it ends by the signal; one that ignores it is ended a second later.
  const std::string out = term.output();
  EXPECT_TRUE(out.find("the run was ended by signal 15") != std::string::npos ||
              out.find("did not end within a second of signal 15") != std::string::npos)
      << out;
  expectTerminalAsBefore(term);
}

// The README's own example, --dump - on a terminal: the dump stays JSON, and what a box wrote
// reaches the terminal with its C1 and bidirectional controls as JSON's escapes.
TEST(SandboxTerminal, ADumpOnTheTerminalHoldsNoControlsAndStaysJson) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  a.script("bin/ps", psListing("    1 root      1560 S    csi\xc2\x9b"
                               "2J rtl\xe2\x80\xae"
                               "gpj.exe\n"));
  PtyRun term(
      testsupport::hostCommand({"--device", a.image, "--keys", "ok,exit,exit", "--dump", "-"}),
      userModes());
  ASSERT_TRUE(term.started());
  const int status = term.finish(30);
  ASSERT_TRUE(WIFEXITED(status)) << term.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << term.output();
  const std::string out = term.output();
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_NE(out.find("csi\\u009b2J rtl\\u202egpj.exe"), std::string::npos) << out;
  // Each line is JSON still, and reads back as what the box wrote.
  bool seen = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != '{') continue;
    const json event = json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    seen = seen || event.dump().find("csi\xc2\x9b") != std::string::npos;
  }
  EXPECT_TRUE(seen) << out;
  expectTerminalAsBefore(term);
}

// ---- the machine's own root as the image, and what the copy of var takes

// --device / shows the machine's files as a box's: nothing the box does reaches them.
TEST(SandboxDevice, TheMachinesRootAsTheImageChangesNothingOnIt) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  TempDir tmp;
  const std::string name = "extramenu-test-" + std::to_string(::getpid());
  const std::string script =
      tmp.write("rcS",
                "#!/bin/sh\necho pwned > /var/" + name + " && chmod 4755 /var/" + name +
                    "\necho \"report var: $(cat /var/" + name + ")\" >&2\n",
                0755);
  // No dump: every path lies in this image, and an output there is refused.
  testsupport::RunSettings settings;
  settings.dump = false;
  const HostRun run =
      testsupport::runHostWith({"--device", "/", "--keys", "", "--init-script", script}, settings);
  EXPECT_EQ(run.status, 0) << run.err;
  // Written in the sandbox's copy of the machine's /var, which went with it.
  EXPECT_EQ(reported(run.err, "var"), std::vector<std::string>{"pwned"}) << run.err;
  EXPECT_FALSE(testsupport::exists("/var/" + name));
  // At most one line about what the copy left out (the machine's /var is large).
  int warnings = 0;
  for (const auto& line : errLines(run)) warnings += line.find("left out") != std::string::npos;
  EXPECT_LE(warnings, 1) << run.err;
}

// A device folder that the caller may not open is said to be so, not to be missing.
TEST(SandboxDevice, AFolderThatCannotBeOpenedIsAPermissionError) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  if (::geteuid() == 0) GTEST_SKIP() << "root may open every folder (runs as a plain user)";
  const HostRun run = testsupport::runHost({"--device", "/proc/1/cwd", "--keys", ""});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(errLines(run).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("cannot be opened: permission denied"), std::string::npos) << run.err;
}

#if EXTRAMENU_HOSTSANDBOX
// The copy of an image's var on its own: regular files and folders within the limits; every
// other kind, and what is beyond the limits, left out by name; the scan log bound, not copied.
TEST(SandboxVarCopy, TakesRegularFilesAndFoldersWithinItsLimitsAndNamesTheRest) {
  TempDir tmp;
  tmp.write("var/small", "small\n");
  tmp.write("var/big", std::string(3000, 'x'));
  tmp.write("var/a/b/c/deep", "deep\n");
  tmp.write("var/scaning.log", "log\n");
  tmp.symlink("/etc/passwd", "var/link");
  ::mkfifo((tmp / "var/fifo").c_str(), 0644);
  ASSERT_EQ(::link((tmp / "var/small").c_str(), (tmp / "var/hard").c_str()), 0);
  const int var = ::open((tmp / "var").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(var, 0);
  host::VarCopyLimits limits;
  limits.bytes = 2000;
  limits.depth = 2;
  const host::VarCopy copy = host::copyImageVar(var, limits);
  ::close(var);

  std::vector<std::string> files, folders;
  for (std::size_t i = 0; i + 1 < copy.args.size(); ++i) {
    if (copy.args[i] == "--file") files.push_back(copy.args[i + 2]);
    if (copy.args[i] == "--dir") folders.push_back(copy.args[i + 1]);
  }
  // A hard link is a regular file: its content is copied, never the link.
  EXPECT_EQ(files, (std::vector<std::string>{"/var/hard", "/var/small"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"/var/a", "/var/a/b"}));
  EXPECT_EQ(copy.leftOut,
            (std::vector<std::string>{"a/b/c (folders deeper than 2)", "big (beyond 0 MiB in all)",
                                      "fifo (a FIFO)", "link (a link)"}));
  ASSERT_TRUE(copy.scanLog.has_value());
  EXPECT_EQ(copy.scanLog->size, 4);
  EXPECT_NE(std::find(copy.args.begin(), copy.args.end(), "/run/extramenu/scaning.log"),
            copy.args.end());
  // Every descriptor named is a regular file or the log.
  EXPECT_EQ(copy.fds.size(), 3u);
  EXPECT_EQ(host::leftOutLine(copy).find('\n'), std::string::npos);
}
#endif

// ---- options

// ---- the boundary: the run inside holds nothing of the user's

// The kinds of fds_plugin's debug lines "fd N: KIND" in a dump, in order.
std::vector<std::string> descriptorKinds(const std::string& dump) {
  std::vector<std::string> kinds;
  for (const auto& line : linesOf(dump)) {
    const json e = json::parse(line, nullptr, false);
    const std::string text = e.is_object() ? e.value("text", "") : "";
    if (e.is_object() && e.value("event", "") == "debug" && text.rfind("fd ", 0) == 0)
      kinds.push_back(text.substr(text.find(": ") + 2));
  }
  return kinds;
}

std::string fileId(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "(none)";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct BoundaryCase {
  const char* name;
  bool sandbox;  // else --real-kills: the same run inside as a plain child
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class Boundary : public ::testing::TestWithParam<BoundaryCase> {};

// In the terminal, with a dump, a log and pictures: the run inside has pipes, /dev/null and
// its own files only; the pictures in the user's folder are the outside's.
TEST_P(Boundary, TheRunInsideHoldsNoTerminalAndNoneOfTheUsersFiles) {
  const BoundaryCase& c = GetParam();
  if (c.sandbox && !testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  TempDir tmp;
  const std::string dump = tmp / "dump", log = tmp / "log", shots = tmp / "shots";
  std::vector<std::string> args{"--dump", dump, "--log", log, "--screenshot", shots};
  if (!c.sandbox) args.push_back("--real-kills");
  args.push_back(testPlugin("fds_plugin"));
  PtyRun term(testsupport::hostCommand(args), userModes());
  ASSERT_TRUE(term.started());
  if (!term.waitFor("descriptors listed")) {
    for (const char* without : {"no terminal front end", "no screenshots"})
      if (term.output().find(without) != std::string::npos) GTEST_SKIP() << term.output();
    FAIL() << "no descriptors listed on the terminal: " << term.output();
  }
  term.type("\r");
  const int status = term.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << term.output();
  const std::vector<std::string> kinds = descriptorKinds(dump);
  ASSERT_FALSE(kinds.empty()) << readFile(dump);
  const std::set<std::string> users{"file " + fileId(dump), "file " + fileId(log),
                                    "dir " + fileId(shots), "dir " + fileId(tmp.path())};
  for (const auto& kind : kinds) {
    EXPECT_NE(kind, "tty");
    EXPECT_EQ(users.count(kind), 0u) << kind;
    if (kind.rfind("chr ", 0) == 0) {
      EXPECT_EQ(kind, "chr 1:3") << "only /dev/null";
    }
  }
  EXPECT_EQ(filesIn(shots), std::vector<std::string>{"001-eMessageBox.png"});
  expectTerminalAsBefore(term);
}

const BoundaryCase boundaryCases[] = {{"Sandbox", true}, {"RealKills", false}};
INSTANTIATE_TEST_SUITE_P(Runs, Boundary, ::testing::ValuesIn(boundaryCases),
                         [](const ::testing::TestParamInfo<BoundaryCase>& p) {
                           return std::string(p.param.name);
                         });

// Every path the run inside opens, as strace sees it (without the sandbox, where the same run
// inside is a plain child of the host outside): none is the user's, and the host outside opens
// them instead.
TEST(HostBoundary, TheRunInsideOpensNoPathOfTheUsers) {
  if (!testsupport::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here";
  if (testsupport::underEmulator()) GTEST_SKIP() << "strace follows the emulator";
  // The host makes itself undumpable: only root's strace reads the paths of its calls.
  if (::geteuid() != 0) GTEST_SKIP() << "strace shows an undumpable process's paths to root only";
  TempDir tmp;
  const std::string trace = tmp / "trace";
  const std::string user = tmp.mkdir("user");
  // LeakSanitizer cannot look at a traced process.
  std::vector<std::string> command{"/usr/bin/env",
                                   "ASAN_OPTIONS=detect_leaks=0",
                                   "/usr/bin/strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   trace,
                                   "-e",
                                   "trace=execve,setpgid,open,openat,openat2,creat,mkdir,mkdirat"};
  for (const auto& word : testsupport::hostCommand(
           {"--real-kills", "--keys", "ok", "--dump", user + "/dump", "--log", user + "/log",
            "--screenshot", user + "/shots", testPlugin("fds_plugin")}))
    command.push_back(word);
  PtyRun run(command);
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.output();
  std::set<std::string> insidePids;
  std::vector<std::string> insideOpens, outsideOpens;
  for (const auto& line : linesOf(trace)) {
    const std::string pid = line.substr(0, line.find(' '));
    // The run inside is the child that makes a process group of its own.
    if (line.find(" setpgid(0, 0)") != std::string::npos) insidePids.insert(pid);
    const std::size_t quote = line.find('"');
    if (quote == std::string::npos || line.find(" execve(") != std::string::npos) continue;
    const std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    (insidePids.count(pid) ? insideOpens : outsideOpens).push_back(path);
  }
  ASSERT_EQ(insidePids.size(), 1u) << readFile(trace);
  EXPECT_FALSE(insideOpens.empty());
  for (const auto& path : insideOpens) {
    EXPECT_NE(path.rfind(user, 0), 0u) << path;
    EXPECT_EQ(path.rfind("/dev/pts", 0), std::string::npos) << path;
    EXPECT_NE(path, "/dev/tty");
  }
  for (const std::string& mine : {user + "/dump", user + "/log", user + "/shots"})
    EXPECT_NE(std::find(outsideOpens.begin(), outsideOpens.end(), mine), outsideOpens.end())
        << mine;
}

// Ctrl-C, or Esc once the terminal says that the box is busy, while a screen's command never
// ends: the run ends at once (the sandbox killed), the terminal as it was, status 130.
struct BusyEnding {
  const char* name;
  const char* keys;
};
void PrintTo(const BusyEnding& e, std::ostream* os) { *os << e.name; }
class BusyBox : public ::testing::TestWithParam<BusyEnding> {};

TEST_P(BusyBox, EndsTheRunAtOnceWithTheTerminalGivenBack) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  a.script("bin/ps", "exec sleep 1000\n");
  a.write("var/.keep", "");
  PtyRun term(testsupport::hostCommand({"--device", a.image}), userModes());
  WAIT_FOR(term, "process info");
  term.type("1");
  WAIT_FOR(term, "waiting for the box");
  WAIT_FOR(term, "Ctrl-C: end the run");
  term.type(GetParam().keys);
  // Within a second: nothing of the box's is waited for.
  const int status = term.finish(1);
  ASSERT_NE(status, -1) << "the run did not end within a second";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  expectTerminalAsBefore(term);
  EXPECT_NE(term.output().find("extramenu-host: the run was ended by signal 2"), std::string::npos);
  a.expectOutsideUnchanged();
}

const BusyEnding busyEndings[] = {{"CtrlC", "\x03"}, {"Esc", "\x1b"}};
INSTANTIATE_TEST_SUITE_P(Keys, BusyBox, ::testing::ValuesIn(busyEndings),
                         [](const ::testing::TestParamInfo<BusyEnding>& p) {
                           return std::string(p.param.name);
                         });

TEST(HostOptions, OneLineForEachMalformedOptionNamingWhatIsKnown) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  TempDir tmp;
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--frobnicate", "--keys", ""}, "unknown option '--frobnicate' (options: --plugin --keys"},
      {{"--frobnicate=3", "--keys", ""}, "unknown option '--frobnicate'"},
      {{"-x", "--keys", ""}, "unknown option '-x'"},
      {{"--keys"}, "--keys needs a value"},
      {{"--keys", "ok", "--keys", "exit"}, "--keys is given more than once"},
      {{"--dump", tmp / "a", "--dump", tmp / "b", "--keys", ""}, "--dump is given more than once"},
      {{"--device", tmp.path(), "--device", tmp.path(), "--keys", ""},
       "--device is given more than once"},
      {{"--skin", "fontsise=30", "--keys", ""},
       "unknown skin key 'fontsise' in --skin (known: fontsize)"},
      {{"--skin", "fontsize= 20", "--keys", ""},
       "--skin fontsize needs a whole number from 1 to 1000, not ' 20'"},
      {{"--skin", "fontsize=+20", "--keys", ""}, "needs a whole number"},
      {{"--skin", "fontsize=1001", "--keys", ""}, "needs a whole number"},
      {{"--skin", "=20", "--keys", ""}, "--skin needs KEY=VALUE"},
      {{"--timeout", "0", "--keys", ""}, "--timeout needs a whole number of seconds"},
      {{"--timeout", "1.5", "--keys", ""}, "--timeout needs a whole number of seconds"},
      {{"--dump-fd", "x", "--keys", ""}, "--dump-fd needs a file descriptor number"},
      {{"--lang", "German", "--keys", ""},
       "--lang needs a language code such as de or pt_BR, not 'German'"},
      {{"--lang=de_de", "--keys", ""}, "--lang needs a language code"},
      {{"--real-kills", "--device", tmp.path(), "--keys", ""}, "--device needs the sandbox"},
      {{"--dump", tmp / "a", "--dump-fd", "1", "--keys", ""}, "cannot be given together"},
      // A beginning of more than one name: every name it could be.
      {{"--d", "x", "--keys", ""},
       "ambiguous option '--d': it could be --dump, --dump-fd, --device (see --help)"},
      {{"--s=x", "--keys", ""},
       "ambiguous option '--s': it could be --skin, --screenshot, --scenes"},
      // A device image packed as devices/capture packs it: by its name, or by its header.
      {{"--device", tmp.write("box.tar", "packed"), "--keys", ""},
       "is an archive, not a folder: unpack it first, with mkdir " + tmp / "box" + " && tar -xf " +
           tmp / "box.tar" + " -C " + tmp / "box" + ", then give --device " + tmp / "box"},
      {{"--device", tmp.write("capture", std::string(257, '\0') + "ustar" + std::string(250, '\0')),
        "--keys", ""},
       "capture is an archive, not a folder: unpack it first, with mkdir " + tmp / "capture.image"},
      {{"--device", tmp.write("notes.txt", "text"), "--keys", ""}, "notes.txt is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    testsupport::RunSettings settings;
    settings.dump = false;
    const HostRun run = testsupport::runHostWith(c.args, settings);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(errLines(run).size(), 1u) << run.err;
  }
}

TEST(HostOptions, AFolderWithoutAnyOfAnImagesPathsIsWarnedAboutOnceAndRuns) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  TempDir tmp;
  const std::string warning = "does not look like a device image";
  const struct {
    const char* path;  // the one thing in the folder, or nothing
    bool warned;
  } cases[] = {{nullptr, true},          {"notes/readme", true},
               {".version", false},      {"var/scaning.log", false},
               {"proc/meminfo", false},  {"bin/ps", false},
               {"etc/init.d/rcS", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "an empty folder");
    const std::string image = tmp.mkdir("image" + std::to_string(++n));
    if (c.path) tmp.write("image" + std::to_string(n) + "/" + c.path, "", 0755);
    const HostRun run = testsupport::runHost({"--device", image, "--keys", ""});
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t warnings = 0;
    for (const auto& line : errLines(run)) warnings += line.find(warning) != std::string::npos;
    EXPECT_EQ(warnings, c.warned ? 1u : 0u) << run.err;
  }
}

// ---- a machine that lets this user make no user namespaces

TEST(SandboxSetUp, WithoutUserNamespacesOneLineSaysWhyAndWhatToDo) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  // Two ways a machine refuses them, made here without changing a setting of the machine: a
  // user namespace without an ID mapping may make none below it (EPERM), and bubblewrap's
  // --disable-userns leaves a namespace that allows no more (ENOSPC).
  const struct {
    const char* name;
    std::vector<std::string> wrapper;
  } cases[] = {
      {"no ID mapping", {"unshare", "--user", "--"}},
      {"no more allowed",
       {"bwrap", "--unshare-user", "--disable-userns", "--dev-bind", "/", "/", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command;
    for (const auto& word : c.wrapper) command += quoted(word) + " ";
    if (std::system((command + "true >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "cannot start " << command;
      continue;
    }
    for (const auto& word : testsupport::hostCommand({"--keys", "", testPlugin("menu_plugin")}))
      command += quoted(word) + " ";
    // stderr to the pipe, stdout (the dump) away.
    std::FILE* pipe = ::popen((command + "2>&1 >/dev/null </dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      err.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const char* says :
         {"extramenu-host: the sandbox could not be set up: bwrap: ", "new namespace",
          "the sandbox needs user namespaces", "kernel.unprivileged_userns_clone=1",
          "kernel.apparmor_restrict_unprivileged_userns=0",
          "user.max_user_namespaces=", "a container forbids them", "run as root",
          "see \"When the sandbox cannot start\" in extramenu-host/README.md"})
      EXPECT_NE(err.find(says), std::string::npos) << says << "\n" << err;
  }
}

TEST(HostOptions, TheUsageComesFromTheSameTable) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  testsupport::RunSettings settings;
  settings.dump = false;
  const HostRun run = testsupport::runHostWith({"--help"}, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* option :
       {"--plugin PATH", "--keys SCRIPT", "--dump FILE", "--dump-fd N", "--skin KEY=VALUE",
        "--device DIR", "--screenshot DIR", "--log FILE", "--timeout SECONDS", "--localedir DIR",
        "--init-script FILE", "--real-kills", "--lang LL", "-h, --help"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  // The options the host passes to its run in the sandbox are not the user's.
  EXPECT_EQ(run.out.find("--inside"), std::string::npos);
  EXPECT_EQ(run.out.find("--terminal-fd"), std::string::npos);
}

TEST(HostOptions, TheScreenshotFolderIsMadeWithItsParents) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  TempDir tmp;
  const std::string dir = tmp / "a/b/c";
  const HostRun run =
      testsupport::runHost({"--keys", "", "--screenshot", dir, testPlugin("menu_plugin")});
  if (run.err.find("no screenshots") != std::string::npos) GTEST_SKIP() << "built without cairo";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"001-_anonymous_namespace___TestMenu.png"});
}

TEST(HostOptions, RealKillsRunsWithoutTheSandboxAndWithoutBubblewrapTheSandboxIsRefused) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  TempDir tmp;
  const std::string log = tmp / "log";
  // No bubblewrap on PATH: refused, unless the run goes without the sandbox.
  const std::map<std::string, std::string> noBwrap{{"PATH", tmp.path()}};
  const HostRun refused = testsupport::runHost({"--keys", "", testPlugin("menu_plugin")}, noBwrap);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot run bubblewrap (bwrap)"), std::string::npos) << refused.err;
  EXPECT_EQ(errLines(refused).size(), 1u) << refused.err;
  const HostRun real = testsupport::runHost(
      {"--real-kills", "--keys", "", "--log", log, testPlugin("menu_plugin")}, noBwrap);
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.result(), 99);
}

TEST(HostOptions, TheLogHasEveryLineThatTheCommandsPrint) {
  if (!testsupport::sandboxAvailable()) GTEST_SKIP() << "the sandbox cannot run here";
  Attack a;
  std::string many;
  for (int i = 1; i <= 500; ++i) many += "echo 'line " + std::to_string(i) + "'\n";
  a.write("etc/init.d/rcS", "#!/bin/sh\n" + many + "printf 'no line end'\n", 0755);
  const std::string log = a.tmp / "log";
  const HostRun run = testsupport::runHost({"--device", a.image, "--keys", "", "--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines[499], "line 500");
  EXPECT_EQ(lines.back(), "no line end");
  // Headless, on stderr as well.
  EXPECT_NE(run.err.find("line 500\n"), std::string::npos);
}

// ---- out of memory

TEST(HostMemory, AnAllocationThatFailsIsStatusFourWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  if (testsupport::underEmulator())
    GTEST_SKIP() << "qemu-user does not hold the program to an address-space limit";
  // Limits from where a list of a million entries cannot be built to where it can; each
  // run fails somewhere else on its way.
  int failed = 0;
  for (const long long mib : {40, 60, 80, 100, 150, 200, 300, 400, 600}) {
    SCOPED_TRACE(testing::Message() << mib << " MiB");
    testsupport::RunSettings settings;
    settings.memoryLimit = mib << 20;
    const HostRun run =
        testsupport::runHostWith({"--keys", "", testPlugin("biglist_plugin")}, settings);
    if (run.status == 0) continue;
    ++failed;
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(errLines(run).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
  }
  EXPECT_GT(failed, 0) << "no limit was low enough to fail";
}

}  // namespace
