#include "front.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bwrapspawn.h"
#include "childoutput.h"
#include "fd.h"
#include "frames.h"
#include "keyscript.h"
#include "lines.h"
#include "report.h"
#include "runtime.h"
#include "sandbox.h"
#include "scene.h"
#include "signals.h"
#include "status.h"
#include "text.h"
#if EXTRAMENU_SCREENSHOT
#include "pictures.h"
#endif
#if EXTRAMENU_TERMINAL
#include "terminal.h"
#else
namespace host {
// Built without the terminal front end: only headless runs.
UniqueFd openUserTerminal() {
  if (!isatty(STDIN_FILENO))
    throw StartError("standard input is not a terminal: give the keys with --keys");
  throw StartError("this build has no terminal front end: give the keys with --keys");
}
class Terminal {
 public:
  struct Input {
    enum Kind { none, press, first, last, interrupt, suspend, gone };
    Kind kind = none;
    int key = 0;
  };
  static std::unique_ptr<Terminal> open(int, std::string&) { return nullptr; }
  int fd() const { return -1; }
  Input read(short) { return {}; }
  void show(const toolkit::Scene&, std::uint64_t, bool) {}
  void debugLine(std::string_view, std::uint64_t) {}
  void childOutput(std::string_view) {}
  void drawIfChanged() {}
  void setBusy(bool) {}
  void checkSize() {}
  void suspend() {}
  void resume() {}
  void close() {}
  static void closeOpen() {}
};
}  // namespace host
#endif

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// How long the run inside may give no scene before the terminal says that it is busy.
constexpr auto busyAfter = std::chrono::milliseconds(1000);
// How often the terminal's size is looked at (it may change without a SIGWINCH when the
// terminal is not this process's own).
constexpr auto sizeCheck = std::chrono::milliseconds(200);
// How long what the run inside left in its pipes is read after its end.
constexpr auto drainLimit = std::chrono::milliseconds(500);
// The most of bubblewrap's own messages kept for a set-up failure, in bytes.
constexpr std::size_t maxSetupMessage = 8192;
// Exits fed to a terminal that is gone after which the run stops.
constexpr int maxLostReads = 100;
// Keys typed while the run inside is busy, kept for its next waits.
constexpr std::size_t maxTypedAhead = 64;
// Lines held back while the terminal is drawn on, for after it is given back.
constexpr std::size_t maxHeldLines = 1000;

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Pipe {
  UniqueFd read, write;
};
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw StartError(std::string("cannot start the run: ") + std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

long long msUntil(Clock::time_point when) {
  return std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count() + 1);
}

std::string canonicalOr(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::canonical(path, ec);
  if (!ec) return p.string();
  const std::filesystem::path a = std::filesystem::absolute(path, ec);
  return ec ? path : a.lexically_normal().string();
}

bool isUnder(const std::string& path, const std::string& folder) {
  return path == folder || folder == "/" ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// The device image's folder, where the user's outputs may not go (a box's links could be
// there), or nothing.
std::optional<std::string> imageOf(const Options& options) {
  if (!options.device || options.realKills) return std::nullopt;
  return canonicalOr(*options.device);
}

// The null device (1:3 on every Linux): it keeps nothing, so a run whose output is not wanted
// may write there as into a file.
bool isNullDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// A file of the user's that the host writes (the dump, the log), made if missing and emptied:
// never through a link at its name, never a FIFO or a device but the null device (not waited
// on to open), and never in the device image. Throws StartError with one line.
UniqueFd openOutput(const std::string& path, const char* option,
                    const std::optional<std::string>& image) {
  const std::string shown = harmless(path);
  if (image) {
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    if (isUnder(canonicalOr(absolute.parent_path().string()), *image))
      throw StartError(std::string(option) + " " + shown + " lies in the device image " +
                       harmless(*image) + ": give a path outside it");
  }
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  struct stat st {};
  const bool known = fd && ::fstat(fd.get(), &st) == 0;
  const bool null = known && isNullDevice(st);
  if (known && !null && !S_ISREG(st.st_mode)) {
    fd.reset();
    errno = ENXIO;
  }
  if (!fd) {
    const int why = errno;
    if (why == ELOOP)
      throw StartError(std::string(option) + " " + shown + " is a link: give the file itself");
    if (why == ENXIO || why == ENODEV)
      throw StartError(std::string(option) + " " + shown +
                       " is not a regular file (a FIFO or a device): give a file, or - for "
                       "standard output");
    if (why == EACCES || why == EPERM)
      throw StartError(std::string(option) + " " + shown + ": permission denied");
    throw StartError(std::string(option) + " " + shown + ": " + std::strerror(why));
  }
  // Only a file that holds something is emptied, as a shell's redirection does: on some file
  // systems (ext4) emptying a file, even an empty one, makes its close write it all out first.
  if ((!null && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw StartError(std::string(option) + " " + shown + ": " + std::strerror(errno));
  return fd;
}

// What the user gets besides the terminal: the dump, the log, the scenes, the pictures.
class Outputs {
 public:
  explicit Outputs(const Options& options) {
    const std::optional<std::string> image = imageOf(options);
    openDump(options, image);
    if (options.log) m_log = openOutput(*options.log, "--log", image);
    if (options.scenes) {
      m_scenes.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
      if (!m_scenes)
        throw StartError(std::string("cannot write the scenes: ") + std::strerror(errno));
    }
    if (options.screenshot) {
      if (image && isUnder(canonicalOr(*options.screenshot), *image))
        throw StartError("--screenshot " + harmless(*options.screenshot) +
                         " lies in the device image " + harmless(*image) +
                         ": give a folder outside it");
#if EXTRAMENU_SCREENSHOT
      m_shots = openPictures(*options.screenshot);
#else
      throw StartError("this build has no screenshots (built without cairo)");
#endif
    }
  }

  bool dumping() const { return m_dumpWanted; }

  // A reader of the dump or the scenes that has stopped reading (--dump - | head): the user
  // has what they wanted, and the run ends as a pipe's writer does.
  bool readerGone() const { return m_readerGone; }

  void dump(std::string_view bytes) {
    // Nothing a terminal acts on, should the dump go to one (JSON's escapes instead).
    bool written = true;
    if (m_dump)
      m_forTerminal.pass(
          bytes, [&](std::string_view part) { written = written && writeAll(m_dump.get(), part); });
    if (m_dump && !written) lost(m_dump, "the dump", "no more events");
  }
  // Takes up to most bytes of the dump from fd, the events' pipe, and writes them: into a
  // dump that is a file (or the null device) they are spliced from the pipe, without a copy
  // here. The bytes taken, 0 at the pipe's end, or -1 (errno EAGAIN: none there now).
  ssize_t dumpFrom(int fd, std::size_t most) {
    most = std::min(most, frames::Reader::readSize);
    if (!m_spliceKnown && m_dump) {
      struct stat st {};
      m_splice = ::fstat(m_dump.get(), &st) == 0 && (S_ISREG(st.st_mode) || isNullDevice(st));
      m_spliceKnown = true;
    }
    while (m_dump && m_splice) {
      const ssize_t n =
          ::splice(fd, nullptr, m_dump.get(), nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return -1;
      // A file that takes no splice (one opened to append) is written.
      if (errno == EINVAL || errno == ENOSYS) {
        m_splice = false;
        break;
      }
      stop(m_dump, "the dump", "no more events");
    }
    if (!m_scratch) m_scratch = std::make_unique<char[]>(frames::Reader::readSize);
    ssize_t n;
    while ((n = ::read(fd, m_scratch.get(), most)) < 0 && errno == EINTR) {
    }
    if (n > 0) dump(std::string_view(m_scratch.get(), static_cast<std::size_t>(n)));
    return n;
  }
  // A log that cannot be written (a full disk) is said once, and written no more.
  void log(std::string_view line) {
    if (m_log && !writeAll(m_log.get(), std::string(line) + "\n"))
      stop(m_log, "the log", "no more lines go to it");
  }
  // A wait's scene: its picture and its line of --scenes.
  void wait(const toolkit::Scene& scene, const std::string& type) {
#if EXTRAMENU_SCREENSHOT
    if (m_shots) m_shots->take(scene, type);
#else
    (void)type;
#endif
    if (m_scenes && !writeAll(m_scenes.get(), toolkit::toJsonLine(scene) + "\n"))
      lost(m_scenes, "the scenes", "no more scenes");
  }

 private:
  // An output that cannot be written (errno says why) is said once, and written no more.
  static void stop(UniqueFd& out, const char* what, const char* then) {
    warn(std::string(what) + " cannot be written (" + std::strerror(errno) + "); " + then);
    out.reset();
  }
  // The same, but for a reader that has stopped reading, which ends the run quietly.
  void lost(UniqueFd& out, const char* what, const char* then) {
    if (errno != EPIPE) return stop(out, what, then);
    m_readerGone = true;
    out.reset();
  }

  void openDump(const Options& options, const std::optional<std::string>& image) {
    m_dumpWanted = options.dump || options.dumpFd >= 0;
    if (options.dumpFd >= 0) {
      m_dump.reset(::fcntl(options.dumpFd, F_DUPFD_CLOEXEC, 3));
      if (!m_dump) throw StartError("--dump-fd " + std::to_string(options.dumpFd) + " is not open");
    } else if (options.dump && *options.dump == "-") {
      if (!options.keys && isatty(STDOUT_FILENO))
        throw StartError("--dump - would write over the terminal: redirect it or use --keys");
      m_dump.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    } else if (options.dump) {
      m_dump = openOutput(*options.dump, "--dump", image);
    }
  }

  bool m_dumpWanted = false;
  bool m_readerGone = false;
  UniqueFd m_dump;
  bool m_splice = false;
  bool m_spliceKnown = false;
  std::unique_ptr<char[]> m_scratch;
  JsonForTerminal m_forTerminal;
  UniqueFd m_log;
  UniqueFd m_scenes;
#if EXTRAMENU_SCREENSHOT
  std::unique_ptr<PictureTaker> m_shots;
#endif
};

// A wait's scene as the run inside sent it.
struct Wait {
  toolkit::Scene scene;
  std::string type;
  std::uint64_t window = 0;
  bool again = false;
};

Wait waitOf(const std::string& payload) {
  const nlohmann::json frame = nlohmann::json::parse(payload);
  Wait wait;
  wait.scene = toolkit::sceneFromJson(frame.at("scene"));
  wait.type = harmless(frame.at("type").get<std::string>());
  wait.window = std::stoull(frame.at("window").get<std::string>());
  wait.again = frame.at("again").get<bool>();
  return wait;
}

// How the run ends when the host outside ends it: the status, the signal to end by (0 for
// none) and the line that says so.
struct Ending {
  int status = statusOk;
  int signal = 0;
  std::string line;
};

Ending endingBy(int sig, const std::string& what) {
  const bool ending =
      std::find(std::begin(endingSignals), std::end(endingSignals), sig) != std::end(endingSignals);
  return {statusSignalBase + sig, ending ? sig : 0, what + " was ended by " + signalText(sig)};
}

// One run: the loop that waits on the run inside, the user and the signals.
class Session {
 public:
  // The terminal first, then the user's files.
  explicit Session(const Options& options)
      : m_options(options),
        m_tty(options.keys ? UniqueFd() : openUserTerminal()),
        m_outputs(options),
        m_signals(waitedSignals) {
    if (options.keys) {
      m_script.emplace();
      m_script->push(*options.keys);
    }
  }

  Ending run() {
    start();
    const auto deadline = Clock::now() + std::chrono::seconds(m_options.timeoutSeconds);
    while (!m_exited) {
      pollOnce(deadline);
      if (!m_terminal || m_exited) continue;
      if (!m_waiting && !m_busyShown && Clock::now() - m_busySince >= busyAfter) {
        m_terminal->setBusy(true);
        m_busyShown = true;
      }
    }
    drain();
    if (m_terminal) m_terminal->close();
    setTerminalRestore(nullptr);
    for (const auto& line : m_held) writeAll(STDERR_FILENO, line + "\n");
    return m_ending ? *m_ending : endingOf(m_run->end(m_wstatus));
  }

 private:
  void start() {
    Pipe events = makePipe();
    Pipe keys = makePipe();
    Pipe err = makePipe();
    // Room for a whole frame of the dump (the kernel may give less: then the pipe is smaller).
    ::fcntl(events.write.get(), F_SETPIPE_SZ, static_cast<int>(frames::Reader::readSize));
    setNonBlocking(events.read.get());
    setNonBlocking(err.read.get());
    // A run inside that asks for keys and reads none cannot make the host wait: what does not
    // fit the pipe is dropped.
    setNonBlocking(keys.write.get());
    InsideChannels channels{events.write.get(), keys.read.get(), err.write.get(),
                            m_signals.original()};
    m_run = std::make_unique<InsideRun>(m_options, channels);
    // Only the run inside holds these now.
    m_events = std::move(events.read);
    m_keys = std::move(keys.write);
    m_err = std::move(err.read);
    m_busySince = Clock::now();
    if (!m_tty) return;
    std::string error;
    m_terminal = Terminal::open(m_tty.get(), error);
    if (!m_terminal) {
      m_run->kill();
      throw StartError(error);
    }
    setTerminalRestore(&Terminal::closeOpen);
  }

  void pollOnce(Clock::time_point deadline) {
    long long timeout = -1;
    if (m_script && !m_ending) timeout = msUntil(deadline);
    if (m_terminal)
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(sizeCheck).count();
    const bool tty = m_terminal && !m_ttyGone;
    pollfd fds[4] = {{m_signals.fd(), POLLIN, 0},
                     {m_events ? m_events.get() : -1, POLLIN, 0},
                     {m_err ? m_err.get() : -1, POLLIN, 0},
                     {tty ? m_terminal->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) endWith({statusUsage, 0, "cannot wait for the run"});
    if (fds[1].revents) readEvents();
    if (fds[2].revents) readErr();
    // Every key that came: ncurses may have read more than one from the terminal.
    if (fds[3].revents) {
      // What the poll saw counts for the first read only: the rest is ncurses's own.
      for (short revents = fds[3].revents; !m_ttyGone; revents = 0) {
        const Terminal::Input input = m_terminal->read(revents);
        if (input.kind == Terminal::Input::none) break;
        onInput(input);
      }
    }
    for (int sig; (sig = m_signals.next()) != 0;) onSignal(sig);
    if (m_terminal && ready == 0) m_terminal->checkSize();
    if (m_terminal) m_terminal->drawIfChanged();
    if (m_script && !m_ending && Clock::now() >= deadline) {
      endWith({statusTimeout, 0,
               "the run did not end within " + std::to_string(m_options.timeoutSeconds) +
                   " seconds (--timeout): it was ended"});
    }
  }

  // Ends the run at once; the loop goes on until its process is gone.
  void endWith(Ending ending) {
    if (!m_ending) m_ending = std::move(ending);
    m_run->kill();
    m_waiting = false;
  }

  void onSignal(int sig) {
    if (sig == SIGCHLD) {
      if (::waitpid(m_run->pid(), &m_wstatus, WNOHANG) == m_run->pid()) m_exited = true;
    } else if (sig == SIGWINCH) {
      if (m_terminal) m_terminal->checkSize();
    } else if (sig == SIGTSTP) {
      suspend();
    } else {
      endWith(endingBy(sig, "the run"));
    }
  }

  void onInput(const Terminal::Input& input) {
    switch (input.kind) {
      case Terminal::Input::none:
        break;
      case Terminal::Input::interrupt:
        endWith(endingBy(SIGINT, "the run"));
        break;
      case Terminal::Input::suspend:
        suspend();
        break;
      case Terminal::Input::gone:
        m_ttyGone = true;
        if (m_waiting) answerGone();
        break;
      case Terminal::Input::press:
      case Terminal::Input::first:
      case Terminal::Input::last:
        if (m_busyShown && input.kind == Terminal::Input::press && input.key == rcExit) {
          // Esc while the box is busy: the user wants out now.
          endWith(endingBy(SIGINT, "the run"));
        } else if (m_typedAhead.size() < maxTypedAhead) {
          m_typedAhead.push_back(input);
          if (m_waiting) answerTyped();
        }
        break;
    }
  }

  // Ctrl-Z or SIGTSTP: the terminal given back, the host stopped until the shell continues it
  // (the run inside, in a process group of its own, waits for its next key meanwhile), then
  // the screen drawn anew.
  void suspend() {
    if (m_terminal) m_terminal->suspend();
    stopLikeSigtstp();
    if (m_terminal) m_terminal->resume();
  }

  // Hands the next key typed to the waiting run inside.
  void answerTyped() {
    while (m_waiting && !m_typedAhead.empty()) {
      const Terminal::Input input = m_typedAhead.front();
      m_typedAhead.pop_front();
      if (input.kind == Terminal::Input::press) {
        sendKey(input.key);
      } else {
        send(input.kind == Terminal::Input::first ? frames::firstCommand : frames::lastCommand);
      }
    }
  }

  void send(std::string_view line) {
    // A run inside that is gone or reads no more fails the write: its end comes as SIGCHLD.
    writeAll(m_keys.get(), std::string(line) + "\n");
  }
  void sendKey(int key) {
    send(std::string(frames::keyCommand) + std::string(toolkit::keyName(key)));
    m_waiting = false;
    m_busySince = Clock::now();
    if (m_busyShown && m_terminal) m_terminal->setBusy(false);
    m_busyShown = false;
  }
  void answerGone() {
    if (++m_lost > maxLostReads) {
      endWith({statusKeysExhausted, 0, "the terminal is gone and the plug-in still waits"});
      return;
    }
    sendKey(rcExit);
  }

  void readEvents() {
    for (int reads = 0; reads < 64 && m_events; ++reads) {
      // The rest of a dump's frame goes from the pipe to the dump; the other frames are read
      // into the frames' buffer.
      const std::size_t dumpLeft = m_frames.dumpLeft();
      const ssize_t n = dumpLeft > 0 ? m_outputs.dumpFrom(m_events.get(), dumpLeft)
                                     : m_frames.readFrom(m_events.get());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        m_events.reset();
        return;
      }
      if (dumpLeft > 0) {
        m_frames.skipped(static_cast<std::size_t>(n));
        continue;
      }
      try {
        while (auto frame = m_frames.next()) {
          onFrame(*frame);
          // Quietly, as SIGPIPE ends cat: no line, and the host ends by that signal.
          if (m_outputs.readerGone() && !m_ending)
            endWith({statusSignalBase + SIGPIPE, SIGPIPE, ""});
        }
      } catch (const std::exception& e) {
        m_events.reset();
        endWith({statusUsage, 0, std::string("the run inside sent what is no event: ") + e.what()});
      }
    }
  }

  void onFrame(const frames::Frame& frame) {
    switch (frame.kind) {
      case frames::Kind::started:
        m_started = true;
        break;
      case frames::Kind::scene:
        if (!m_ending) onWait(waitOf(std::string(frame.payload)));
        break;
      case frames::Kind::dump:
        m_outputs.dump(frame.payload);
        break;
      case frames::Kind::debug:
        onDebug(std::string(frame.payload));
        break;
      case frames::Kind::output:
        onOutput(harmless(frame.payload));
        break;
      case frames::Kind::warn:
        say(std::string(programName) + ": " + harmless(frame.payload));
        m_warned = true;
        break;
      case frames::Kind::ended:
        m_endedItself = true;
        break;
      case frames::Kind::scanLogDeleted:
        if (const std::string line = m_run ? m_run->deleteScanLog() : ""; !line.empty())
          say(std::string(programName) + ": " + harmless(line));
        break;
    }
  }

  void onWait(const Wait& wait) {
    if (!wait.again) m_outputs.wait(wait.scene, wait.type);
    if (!m_terminal) {
      const auto key = m_script->next();
      if (!key) {
        endWith({statusKeysExhausted, 0,
                 "the keys ran out and the plug-in still waits after " +
                     std::to_string(toolkit::exitWaitLimit) + " exit keys; stopping"});
        return;
      }
      sendKey(*key);
      return;
    }
    m_terminal->show(wait.scene, wait.window, wait.again);
    m_waiting = true;
    m_busyShown = false;
    answerTyped();
    if (m_waiting && m_ttyGone) answerGone();
  }

  void onDebug(const std::string& payload) {
    const std::size_t space = payload.find(' ');
    const std::string_view text = space == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(payload).substr(space + 1);
    std::uint64_t owner = 0;
    for (std::size_t i = 0; i < space && i < 20 && payload[i] >= '0' && payload[i] <= '9'; ++i)
      owner = owner * 10 + static_cast<std::uint64_t>(payload[i] - '0');
    if (m_terminal) {
      m_terminal->debugLine(text, owner);
      if (!isatty(STDERR_FILENO)) say(harmless(text));
    } else if (!m_outputs.dumping()) {
      say(harmless(text));
    }
  }

  void onOutput(const std::string& line) {
    m_outputs.log(line);
    if (m_terminal) {
      m_terminal->childOutput(line);
    } else {
      say(line);
    }
  }

  // A line on standard error, held back while the terminal is drawn on (when standard error
  // is that terminal).
  void say(const std::string& line) {
    if (!m_terminal || !isatty(STDERR_FILENO)) {
      writeAll(STDERR_FILENO, line + "\n");
    } else if (m_held.size() < maxHeldLines) {
      m_held.push_back(line);
    }
  }

  void readErr() {
    if (!m_err) return;
    const bool open = m_errLines.readAvailable(m_err.get(), [this](std::string_view line) {
      // Before the start, bubblewrap's own messages: kept for a set-up failure.
      if (m_started) {
        say(harmless(line));
      } else if (m_setupMessage.size() < maxSetupMessage && !line.empty()) {
        m_setupMessage += (m_setupMessage.empty() ? "" : "; ") + harmless(line);
      }
    });
    if (!open) m_err.reset();
  }

  // What the run inside left in its pipes (its children may keep them open: not for long).
  void drain() {
    const auto until = Clock::now() + drainLimit;
    while ((m_events || m_err) && Clock::now() < until) {
      pollfd fds[2] = {{m_events ? m_events.get() : -1, POLLIN, 0},
                       {m_err ? m_err.get() : -1, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(msUntil(until))) <= 0) break;
      if (fds[0].revents) readEvents();
      if (fds[1].revents) readErr();
    }
  }

  Ending endingOf(const InsideRun::End& end) const {
    if (!m_started) {
      if (end.signal) return endingBy(end.signal, end.what);
      return {
          statusUsage, 0,
          "the sandbox could not be set up: " +
              (m_setupMessage.empty() ? "bubblewrap ended with status " + std::to_string(end.status)
                                      : explainSetupFailure(m_setupMessage))};
    }
    if (end.signal == SIGKILL && oomKills() > m_oomKillsBefore)
      return {statusSignalBase + SIGKILL, 0,
              "the run was killed by the out-of-memory killer (the machine ran out of memory)"};
    if (end.signal) return endingBy(end.signal, end.what);
    if (!m_endedItself && !m_warned)
      return {end.status, 0,
              "the plug-in ended the run itself, with exit status " + std::to_string(end.status)};
    return {end.status, 0, ""};
  }

  // How many processes the out-of-memory killer has killed since the machine started.
  static long oomKills() {
    std::ifstream in("/proc/vmstat");
    std::string name;
    long value = 0;
    while (in >> name >> value) {
      if (name == "oom_kill") return value;
    }
    return -1;
  }

  const Options& m_options;
  UniqueFd m_tty;
  Outputs m_outputs;
  SignalWait m_signals;
  std::optional<toolkit::KeyScript> m_script;
  std::unique_ptr<InsideRun> m_run;
  std::unique_ptr<Terminal> m_terminal;
  UniqueFd m_events, m_keys, m_err;
  frames::Reader m_frames;
  LineSplitter m_errLines{maxOutputLine};
  std::optional<Ending> m_ending;
  std::string m_setupMessage;
  std::vector<std::string> m_held;
  std::deque<Terminal::Input> m_typedAhead;
  Clock::time_point m_busySince;
  int m_wstatus = 0;
  int m_lost = 0;
  bool m_started = false;
  // The run inside said that it ends by itself (else its status is the plug-in's own exit).
  bool m_endedItself = false;
  // It said why it ends (a line of its own before it exits).
  bool m_warned = false;
  const long m_oomKillsBefore = oomKills();
  bool m_exited = false;
  bool m_waiting = false;
  bool m_busyShown = false;
  bool m_ttyGone = false;
};

}  // namespace

int runFront(const Options& options) {
  // A reader that is gone is a failed write, not the end of the host.
  std::signal(SIGPIPE, SIG_IGN);
  const Ending ending = Session(options).run();
  if (!ending.line.empty()) warn(ending.line);
  if (ending.signal) endLikeSignal(ending.signal);
  return ending.status;
}

}  // namespace host
