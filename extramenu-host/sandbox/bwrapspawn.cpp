#include "bwrapspawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "options.h"
#include "signals.h"

namespace host {

namespace {

constexpr char bwrapProgram[] = "bwrap";
constexpr char devNull[] = "/dev/null";
// The report is one small JSON object; more than this is not bubblewrap's.
constexpr std::size_t maxInfoBytes = 4096;

// The options, NUL-separated, in an unlinked file from its start.
UniqueFd writeArgs(const std::vector<std::string>& args) {
  UniqueFd fd(::memfd_create("bwrap-args", MFD_CLOEXEC));
  if (!fd) throw StartError(std::string("cannot start the sandbox: ") + std::strerror(errno));
  std::string data;
  for (const auto& a : args) {
    data += a;
    data += '\0';
  }
  if (!writeAll(fd.get(), data) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
    throw StartError("cannot start the sandbox: its options cannot be written");
  return fd;
}

}  // namespace

namespace {

// Lowers the limit resource to at most value (0: leaves it); a lower one stays.
bool lowerLimit(int resource, rlim_t value) {
  rlimit limit;
  if (value == 0 || ::getrlimit(resource, &limit) != 0) return value == 0;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value) value = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < value) return true;
  limit.rlim_cur = value;
  limit.rlim_max = value;
  return ::setrlimit(resource, &limit) == 0;
}

// The system calls themselves rather than glibc's wrappers, which hand a change of ids to
// every thread of the process whose memory the new process borrows; the calls for 32-bit ids
// where the processor has both kinds (32-bit ARM, i386).
#ifdef SYS_setresuid32
constexpr long setGroupsCall = SYS_setgroups32;
constexpr long setGidsCall = SYS_setresgid32;
constexpr long setUidsCall = SYS_setresuid32;
#else
constexpr long setGroupsCall = SYS_setgroups;
constexpr long setGidsCall = SYS_setresgid;
constexpr long setUidsCall = SYS_setresuid;
#endif

// What the new process does before it becomes bubblewrap: it runs in this process's memory
// (vfork), so only system calls, and nothing written but its own stack and errno. Returns the
// errno of the step that failed (the process then ends).
int becomeBubblewrap(const BubblewrapStart& start, const std::vector<int>& inherited,
                     char* const* argv) {
  ::setpgid(0, 0);  // a group of its own: the terminal's signals reach the host, which hands
                    // them on in turn
  for (const int sig : childDefaultSignals) ::signal(sig, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
  const int null = ::open(devNull, O_RDWR);
  if (null < 0) return errno;
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  if (start.stderrFd >= 0) ::dup2(start.stderrFd, STDERR_FILENO);
  // These, and only these, are passed on.
  for (const int fd : inherited) {
    if (::fcntl(fd, F_SETFD, 0) != 0) return errno;
  }
  // The sandbox goes first when the machine runs out of memory.
  if (const int adj = ::open("/proc/self/oom_score_adj", O_WRONLY); adj >= 0) {
    if (::write(adj, "1000", 4) < 0) {
      // The kernel's choice as it was.
    }
    ::close(adj);
  }
  if (!lowerLimit(RLIMIT_AS, start.maxAddressSpace)) return errno;
  if (start.runAsUid != static_cast<uid_t>(-1)) {
    const gid_t gid = start.runAsGid;
    const uid_t uid = start.runAsUid;
    if (::syscall(setGroupsCall, 0, nullptr) != 0 || ::syscall(setGidsCall, gid, gid, gid) != 0 ||
        ::syscall(setUidsCall, uid, uid, uid) != 0)
      return errno;
  }
  ::execvp(bwrapProgram, argv);
  return errno;
}

}  // namespace

Bubblewrap::Bubblewrap(const BubblewrapStart& start) {
  int info[2];
  if (::pipe2(info, O_CLOEXEC) != 0)
    throw StartError(std::string("cannot start the sandbox: ") + std::strerror(errno));
  m_info.reset(info[0]);
  UniqueFd infoWrite(info[1]);
  int failure[2];
  if (::pipe2(failure, O_CLOEXEC) != 0)
    throw StartError(std::string("cannot start the sandbox: ") + std::strerror(errno));
  UniqueFd failureRead(failure[0]), failureWrite(failure[1]);

  std::vector<std::string> options = start.options;
  options.insert(options.end(), {"--info-fd", std::to_string(infoWrite.get())});
  const UniqueFd argsFd = writeArgs(options);

  std::vector<int> inherited = start.inherited;
  inherited.insert(inherited.end(), {argsFd.get(), infoWrite.get()});
  std::string argsFdText = std::to_string(argsFd.get());
  std::vector<std::string> words{bwrapProgram, "--args", argsFdText, "--"};
  words.insert(words.end(), start.command.begin(), start.command.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The new process borrows this one's memory until it becomes bubblewrap (vfork): a copy of
  // a process that has loaded some thirty libraries would cost about a millisecond.
  m_pid = ::vfork();
  if (m_pid < 0) throw StartError(std::string("cannot start the sandbox: ") + std::strerror(errno));
  if (m_pid == 0) {
    const int why = becomeBubblewrap(start, inherited, argv.data());
    if (::write(failureWrite.get(), &why, sizeof why) < 0) {
      // The host sees the end without a reason.
    }
    ::_exit(127);
  }
  failureWrite.reset();
  int why = 0;
  ssize_t n;
  while ((n = ::read(failureRead.get(), &why, sizeof why)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof why)) {
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    throw StartError(std::string("cannot run bubblewrap (bwrap), which the sandbox needs: ") +
                     std::strerror(why) + " (--real-kills runs without it)");
  }
}

pid_t Bubblewrap::readInitPid(int waitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  std::string text;
  char buffer[512];
  while (m_info && text.size() < maxInfoBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{m_info.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(m_info.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // bubblewrap writes the object at once; it may keep the pipe open.
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded()) continue;
    m_info.reset();
    const auto pid = report.find("child-pid");
    if (!report.is_object() || pid == report.end() || !pid->is_number_integer()) return -1;
    const auto value = pid->get<long long>();
    return value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : -1;
  }
  m_info.reset();
  return -1;
}

pid_t firstChild(pid_t init) {
  const std::string path =
      "/proc/" + std::to_string(init) + "/task/" + std::to_string(init) + "/children";
  std::ifstream in(path);
  long pid = 0;
  if (in >> pid && pid > 0 && pid <= INT32_MAX) return static_cast<pid_t>(pid);
  return -1;
}

UniqueFd openPidFd(pid_t pid) {
  if (pid <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool signalPidFd(int pidFd, int sig) {
  return pidFd >= 0 && ::syscall(SYS_pidfd_send_signal, pidFd, sig, nullptr, 0) == 0;
}

std::string explainSetupFailure(const std::string& message) {
  // bubblewrap words it in several ways ("Creating new namespace failed: ...", "No permissions
  // to create new namespace, ..."), each naming the new namespace.
  if (message.find("new namespace") == std::string::npos) return message;
  return message +
         " -- the sandbox needs user namespaces, which this machine does not let this user "
         "make: a kernel setting restricts them (lifted as root with sysctl "
         "kernel.unprivileged_userns_clone=1, kernel.apparmor_restrict_unprivileged_userns=0 or "
         "user.max_user_namespaces=10000), or a container forbids them; or run as root, which "
         "most such settings spare; see \"When the sandbox cannot start\" in "
         "extramenu-host/README.md";
}

}  // namespace host
