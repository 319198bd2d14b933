#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <signal.h>
#include <spawn.h>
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
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string hostBinary() { return EXTRAMENU_HOST_BIN; }

std::vector<std::string> hostCommand() {
  // In a device build the host program is a foreign processor's: qemu-user starts it.
  std::vector<std::string> command{EXTRAMENU_HOST_EMULATOR};
  command.push_back(hostBinary());
  return command;
}

std::string pluginPath() { return EXTRAMENU_PLUGIN; }

ScriptedStream::ScriptedStream(std::vector<std::string> pieces, int failuresAtEnd, int pieceError)
    : m_pieces(std::move(pieces)), m_failuresAtEnd(failuresAtEnd), m_pieceError(pieceError) {}

std::FILE* ScriptedStream::open() {
  cookie_io_functions_t io{};
  io.read = &ScriptedStream::read;
  return fopencookie(this, "r", io);
}

ssize_t ScriptedStream::read(void* cookie, char* buf, std::size_t size) {
  auto* s = static_cast<ScriptedStream*>(cookie);
  ++s->m_reads;
  if (s->m_next >= s->m_pieces.size()) {
    if (s->m_failuresAtEnd > 0) {
      --s->m_failuresAtEnd;
      ++s->m_failures;
      errno = EIO;
      return -1;
    }
    return 0;
  }
  const std::string& piece = s->m_pieces[s->m_next];
  if (piece.empty()) {
    ++s->m_next;
    ++s->m_failures;
    errno = s->m_pieceError;
    return -1;
  }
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
  textdomain("messages");
  unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/extramenu-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  m_path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders of a test writable again so that they can go.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content, int mode) const {
  const std::string p = *this / rel;
  fs::create_directories(fs::path(p).parent_path());
  {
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
  return std::nullopt;
}

HostRun runHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                int timeoutSeconds) {
  TempDir tmp;
  const std::string dump = tmp / "dump.jsonl";
  const std::string outPath = tmp / "stdout";
  const std::string errPath = tmp / "stderr";

  HostRun run;
  if (!hostAvailable()) {
    run.err = "the host program is not built in this build";
    return run;
  }

  std::vector<std::string> argv = hostCommand();
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--dump");
  argv.push_back(dump);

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
  for (const auto& [k, v] : env) envmap[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : envmap) envs.push_back(k + "=" + v);

  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);

  if (rc != 0) {
    run.err = "posix_spawn failed";
    return run;
  }
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  run.dump = readFile(dump);
  std::istringstream lines(run.dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    run.events.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
  }
  return run;
}

bool hostAvailable() { return !hostBinary().empty(); }

bool sandboxAvailable() {
  // Off in device builds (bubblewrap cannot start the emulated host program inside) and where
  // the build does not ask for the sandbox's tests.
  if (EXTRAMENU_CROSSCOMPILING || !EXTRAMENU_SANDBOX_TESTS || !hostAvailable()) return false;
  static const bool ok = std::system(
                             "bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid true "
                             ">/dev/null 2>&1") == 0;
  if (!ok)
    ADD_FAILURE() << "the device sandbox (bubblewrap) does not work here; configure with "
                     "-DEXTRAMENU_SANDBOX_TESTS=OFF to skip its tests";
  return ok;
}

}  // namespace testsupport
