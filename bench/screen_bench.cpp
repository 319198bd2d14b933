// How fast each screen is ready, against the shell commands that show the same data, what the
// scan log screen costs in memory and to tear down, how long a key takes in a very long list,
// and how long a whole run of the host program on the scan log takes against nl. Makes device
// images with generated scan logs, runs the benchmark plug-in (bench_plugin.cpp) in them with
// the host program's device sandbox once per figure, runs the host program itself with the
// real plug-in for the whole runs, and prints one Markdown table. See bench/README.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The sizes of the generated short-line scan logs, in lines, and of the realistic one.
constexpr long logSizes[] = {10000, 100000, 1000000};
constexpr long realisticLines = 1000000;
// Every markerEvery-th line of a short-line log holds the marker "start at"; about one line in
// realisticMarkerEvery of the realistic log does.
constexpr long markerEvery = 20;
constexpr unsigned realisticMarkerEvery = 50;
// The realistic log's lines are from 20 to 200 characters long.
constexpr int realisticShortest = 20;
constexpr int realisticLongest = 200;
// Rounds per figure: a time is the median of these, a ratio the median of the rounds' ratios.
constexpr int scanLogRounds[] = {31, 31, 11};
constexpr int realisticRounds = 11;
constexpr int wholeRunRounds = 15;
constexpr int growthRounds = 21;
constexpr int keyRounds = 21;
constexpr int commandScreenRounds = 31;
constexpr int memInfoRounds = 101;
constexpr int largeInputRounds = 21;
constexpr int deviceStartRounds = 21;
constexpr int sandboxStartRounds = 31;
// The lines of the long ps, df and meminfo outputs, each set against the scan log screen on a
// log of as many lines.
constexpr long largeInputLines = 100000;

// The aims.
constexpr double aimScanLogVsNl = 1.5;   // built, at 10^6 lines
constexpr double aimWholeRunVsNl = 0.8;  // a whole run on the realistic log
// The peak of every process of a whole run, times the file: realistic and short lines.
constexpr double aimRunPeakRealistic = 1.4;
constexpr double aimRunPeakShortLines = 1.8;
constexpr double aimPeakRealistic = 1.5;   // times the file, at 10^6 lines
constexpr double aimPeakShortLines = 2.0;  // times the file, at 10^6 lines
constexpr double aimPeakSmall = 3.0;       // times the file, below 10^6 lines
constexpr double aimTeardownMs = 20.0;     // 10^6 rows
constexpr double aimGrowth = 11.0;         // ten times the lines
constexpr double aimKeyFlat = 2.0;         // a key in 10^7 rows against one in 10^3 rows
constexpr double aimPsVsPs = 1.2;
constexpr double aimDumpTime = 1.3;  // a whole run with --dump FILE against one without
constexpr double aimDumpPeak = 1.2;  // its peak memory against the run without
// The process info and system info screens on 10^5 lines against their command alone through a
// pipe (ps | cat, df -h | cat) in the same sandbox.
constexpr double aimPsVsPipe = 1.5;
constexpr double aimSysInfVsPipe = 1.5;
constexpr double aimSandboxedStart = 1.8;  // a start in the sandbox against one with --real-kills
constexpr double aimMemInfoVsScanLog = 1.2;
constexpr double aimDeviceProc = 1.3;  // start with the image's proc/ against one without

struct Options {
  std::string host = EXTRAMENU_BENCH_HOST;
  std::string plugin = EXTRAMENU_BENCH_PLUGIN;
  // The plug-in itself, for the whole runs.
  std::string realPlugin = EXTRAMENU_BENCH_REAL_PLUGIN;
  // The sample image of the typical box, for the start with and without proc/.
  std::string typicalImage = EXTRAMENU_BENCH_TYPICAL_IMAGE;
  // The floor of the whole runs: a reader that keeps one offset a line.
  std::string lineOffsets = EXTRAMENU_BENCH_LINE_OFFSETS;
  // The rounds divided by this (at least one): a quick look, less exact.
  int divide = 1;
  // The device's ps and df are BusyBox's, as on the typical box; else the machine's own.
  bool busybox = false;
};

constexpr char busyboxProgram[] = "/bin/busybox";
constexpr char bubblewrapProgram[] = "/usr/bin/bwrap";
// The box's services, started by the image's rcS before the plug-in: idle processes, so that
// ps lists about as many as on a box, and few enough that the run inside, the screens'
// commands and their shells stay within the sandbox's 64 processes.
constexpr int services = 48;

// A line of a scan log like the scan daemon writes, the i-th of the log.
std::string logLine(long i, unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  const unsigned r = (seed >> 8) % 100;
  char line[512];
  const int freq = 10700 + static_cast<int>((seed >> 4) % 2050);
  const char pol = (seed & 1) ? 'H' : 'V';
  if (i % markerEvery == 0) {
    std::snprintf(line, sizeof line,
                  "[scan] transponder scan start at 2026-12-18 %02ld:%02ld:%02ld on 19.2E, %u "
                  "transponders queued, mode automatic\n",
                  (i / 3600) % 24, (i / 60) % 60, i % 60, 1 + r % 40);
  } else if (r < 55) {
    std::snprintf(line, sizeof line, "[scan] %d %c 27500 3/4: %u services found\n", freq, pol,
                  r % 30);
  } else if (r < 80) {
    std::snprintf(line, sizeof line, "[scan] %d %c 22000 5/6: no lock\n", freq, pol);
  } else if (r < 92) {
    std::snprintf(line, sizeof line,
                  "[scan] nit: %d MHz, %d MHz, %d MHz, %d MHz, %d MHz, %d MHz, %d MHz, %d MHz\n",
                  114 + r, 122 + r, 130 + r, 138 + r, 146 + r, 154 + r, 162 + r, 170 + r);
  } else {
    std::snprintf(line, sizeof line, "[scan] finished: %u new services, %u removed\n", r % 50,
                  r % 3);
  }
  return line;
}

// Words of the scan daemon's lines, for the realistic log.
constexpr const char* daemonWords[] = {"[scan]",    "transponder", "11778",   "V",       "H",
                                       "27500",     "22000",       "3/4:",    "5/6:",    "services",
                                       "found",     "no",          "lock",    "nit:",    "MHz",
                                       "finished:", "new",         "removed", "tuner",   "0",
                                       "1",         "signal",      "snr",     "ber",     "ok",
                                       "satellite", "19.2E",       "13.0E",   "network", "bouquet"};

// A line of a realistic log, the i-th: 20 to 200 characters (an even spread) of the daemon's
// words; about one in realisticMarkerEvery says where a scan starts.
std::string realisticLine(long i, unsigned& seed) {
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  const std::size_t length = realisticShortest + next(realisticLongest - realisticShortest + 1);
  std::string line = "[scan] ";
  if (next(realisticMarkerEvery) == 0) {
    char start[64];
    std::snprintf(start, sizeof start, "transponder scan start at 2026-12-18 %02ld:%02ld:%02ld ",
                  (i / 3600) % 24, (i / 60) % 60, i % 60);
    line += start;
  }
  while (line.size() < length) {
    line += daemonWords[next(std::size(daemonWords))];
    line += ' ';
  }
  line.resize(length);
  return line + '\n';
}

enum class LogKind { shortLines, realistic };

// Writes a log of lines lines of kind to path; its size in bytes.
long writeLog(const std::string& path, long lines, LogKind kind = LogKind::shortLines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  unsigned seed = 2026;
  std::string chunk;
  long size = 0;
  for (long i = 0; i < lines; ++i) {
    chunk += kind == LogKind::realistic ? realisticLine(i, seed) : logLine(i, seed);
    if (chunk.size() > (1 << 20) || i + 1 == lines) {
      out << chunk;
      size += static_cast<long>(chunk.size());
      chunk.clear();
    }
  }
  return out ? size : -1;
}

// Each figure's values, one per round in order.
using Figures = std::map<std::string, std::vector<double>>;

// The median of a figure's rounds.
double median(const Figures& f, const std::string& name) {
  std::vector<double> v = f.at(name);
  if (v.empty()) throw std::runtime_error("no rounds of " + name);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The least, the median and the most of a figure's rounds, or of the rounds' ratios of two.
struct Spread {
  double least = 0;
  double median = 0;
  double most = 0;
};

Spread spreadOf(std::vector<double> v) {
  if (v.empty()) throw std::runtime_error("no rounds");
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

Spread spread(const Figures& f, const std::string& name) { return spreadOf(f.at(name)); }

Spread ratioSpread(const Figures& f, const std::string& a, const std::string& b) {
  const std::vector<double>& x = f.at(a);
  const std::vector<double>& y = f.at(b);
  std::vector<double> r;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) r.push_back(x[i] / y[i]);
  return spreadOf(r);
}

// Reaps the processes of a run that outlived it and came to this process (see main): the
// sandbox's first process may end after the bubblewrap that started it.
void reapOrphans() {
  for (;;) {
    if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;
  }
}

// Runs the benchmark plug-in for task in the device sandbox of image (the host's stderr going
// to errPath); its figures.
Figures runTask(const Options& o, const std::string& image, const std::string& errPath,
                const std::string& task, int rounds) {
  rounds = std::max(1, rounds / o.divide);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);

  // The plug-in's standard output reaches the host's log (the sandbox captures it).
  const std::string logPath = errPath + ".log";
  std::vector<std::string> args{o.host, "--device", image,   "--plugin",  o.plugin, "--keys",
                                "exit", "--log",    logPath, "--timeout", "3600"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "EXTRAMENU_BENCH=", 16) != 0) env.emplace_back(*e);
  env.push_back("EXTRAMENU_BENCH=" + task + " " + std::to_string(rounds));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, o.host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot run " + o.host + ": " + std::strerror(rc));
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reapOrphans();
  std::string text;
  {
    std::ifstream log(logPath);
    std::stringstream all;
    all << log.rdbuf();
    text = all.str();
  }

  Figures f;
  std::istringstream lines(text);
  std::string name, error;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    words >> name;
    if (name == "error") {
      std::getline(words, error);
    } else {
      for (double value; words >> value;) f[name].push_back(value);
    }
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) || !error.empty() || f.empty()) {
    std::ifstream err(errPath);
    std::stringstream why;
    why << err.rdbuf();
    throw std::runtime_error("the " + task + " run failed:" + error + "\n" + text + why.str());
  }
  return f;
}

long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// What one timed run took.
struct Timed {
  // Wall time from the start until the run has been reaped.
  long long ns = 0;
  // The highest resident memory of the run's processes, in kB: the kernel's maxrss of the
  // process and of every descendant reaped within it (the host, its sandbox and what runs
  // there), as wait4 reports it.
  long maxrssKb = 0;
};

// One run of argv with its output to /dev/null; every process of it is reaped before it returns.
Timed timedRun(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const long long start = nowNs();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  Timed timed;
  for (;;) {
    int s = 0;
    rusage usage{};
    const pid_t reaped = ::wait4(-1, &s, 0, &usage);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      break;  // none left
    }
    timed.maxrssKb = std::max(timed.maxrssKb, usage.ru_maxrss);
    if (reaped == pid) {
      timed.ns = nowNs() - start;
      status = s;
    }
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    throw std::runtime_error(args[0] + " failed in a timed run");
  return timed;
}

// Whole runs of the host program with the real plug-in on image, headless: the menu opens the
// scan log screen, which reads the image's log, and the exit key closes it and the menu; each
// round in turn with the floors on the same log, outside the sandbox: nl, a reader that keeps
// one offset a line (offsets_ns) and cat. With dumpFile, each round also runs the host with
// --dump /dev/null and with --dump dumpFile, a real file, removed after each run, and copies
// the bytes of one such dump through a pipe into a new file (dump_pipe_ns).
Figures wholeRuns(const Options& o, const std::string& image, int rounds,
                  const std::string& dumpFile = std::string()) {
  rounds = std::max(1, rounds / o.divide);
  Figures f;
  const std::string log = image + "/var/scaning.log";
  const std::vector<std::string> run{o.host,       "--device", image,        "--plugin",
                                     o.realPlugin, "--keys",   "3,exit,exit"};
  std::vector<std::string> toNull = run;
  toNull.insert(toNull.end(), {"--dump", "/dev/null"});
  std::vector<std::string> toFile = run;
  toFile.insert(toFile.end(), {"--dump", dumpFile});
  const std::vector<std::string> nl{"/bin/sh", "-c", "exec nl -ba '" + log + "' >/dev/null"};
  const std::vector<std::string> offsets{o.lineOffsets, log};
  const std::vector<std::string> cat{"/bin/sh", "-c", "exec cat '" + log + "' >/dev/null"};
  timedRun(run);  // the log into the page cache, the programs too
  timedRun(nl);
  timedRun(offsets);
  // The floor of a run's dump: a copy of its bytes through a pipe into a new file, as the host
  // outside takes them from the run inside and writes them.
  const std::string dumpBytes = dumpFile + ".bytes";
  const std::string pipedCopy = dumpFile + ".piped";
  const std::vector<std::string> pipeIntoFile{"/bin/sh", "-c",
                                              "cat '" + dumpBytes + "' | cat >'" + pipedCopy + "'"};
  if (!dumpFile.empty()) {
    timedRun(toFile);
    fs::rename(dumpFile, dumpBytes);
  }
  for (int round = 0; round < rounds; ++round) {
    const Timed r = timedRun(run);
    f["run_ns"].push_back(static_cast<double>(r.ns));
    f["run_kb"].push_back(static_cast<double>(r.maxrssKb));
    f["nl_ns"].push_back(static_cast<double>(timedRun(nl).ns));
    f["offsets_ns"].push_back(static_cast<double>(timedRun(offsets).ns));
    f["cat_ns"].push_back(static_cast<double>(timedRun(cat).ns));
    if (!dumpFile.empty()) {
      const Timed n = timedRun(toNull);
      f["dump_null_ns"].push_back(static_cast<double>(n.ns));
      f["dump_null_kb"].push_back(static_cast<double>(n.maxrssKb));
      const Timed d = timedRun(toFile);
      f["dump_file_ns"].push_back(static_cast<double>(d.ns));
      f["dump_file_kb"].push_back(static_cast<double>(d.maxrssKb));
      f["dump_bytes"].push_back(static_cast<double>(fs::file_size(dumpFile)));
      fs::remove(dumpFile);
      f["dump_pipe_ns"].push_back(static_cast<double>(timedRun(pipeIntoFile).ns));
      fs::remove(pipedCopy);
    }
  }
  if (!dumpFile.empty()) fs::remove(dumpBytes);
  return f;
}

// bubblewrap's options in a sandboxed start of the host, as it reads them from its --args
// descriptor: taken by a stand-in bwrap first on PATH, which copies them and starts the real
// one. Rewritten to run without the host: a bind of a descriptor becomes the bind of its path
// (the host binds its own files at their paths), the filter and the info descriptor go.
// Written NUL-separated to argsFile.
void captureBubblewrapArgs(const std::vector<std::string>& start, const std::string& folder,
                           const std::string& argsFile) {
  const std::string shimFolder = folder + "/bwrap-shim";
  const std::string raw = folder + "/bwrap-args.raw";
  fs::create_directories(shimFolder);
  std::ofstream(shimFolder + "/bwrap")
      << "#!/bin/sh\n# --args FD first: a copy of what the descriptor holds, then the real one.\n"
      << "cat \"/proc/self/fd/$2\" > '" << raw << "'\nexec " << bubblewrapProgram << " \"$@\"\n";
  fs::permissions(shimFolder + "/bwrap", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
  // A host started as root starts bubblewrap as nobody, who must be able to write the copy.
  std::ofstream(raw).close();
  fs::permissions(raw, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                          fs::perms::others_exec));
  const char* path = std::getenv("PATH");
  const std::string before = path ? path : "";
  ::setenv("PATH", (shimFolder + ":" + before).c_str(), 1);
  timedRun(start);
  ::setenv("PATH", before.c_str(), 1);

  std::ifstream in(raw, std::ios::binary);
  std::vector<std::string> args;
  for (std::string word; std::getline(in, word, '\0');) args.push_back(word);
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--seccomp" || args[i] == "--info-fd") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    if (args[i] == "--ro-bind-fd" && i + 2 < args.size()) {
      out += "--ro-bind" + std::string(1, '\0') + args[i + 2] + '\0' + args[i + 2] + '\0';
      i += 2;
      continue;
    }
    if (args[i].find("-fd") != std::string::npos || args[i] == "--file")
      throw std::runtime_error(
          "a sandboxed start's bubblewrap option the floor cannot stand "
          "in for: " +
          args[i]);
    out += args[i] + '\0';
  }
  if (args.empty()) throw std::runtime_error("no bubblewrap options were taken from a start");
  std::ofstream(argsFile, std::ios::binary) << out;
}

// The host program's start with the real plug-in and only the exit key, in its sandbox
// (sandboxed_ns) and with --real-kills, without one (unsandboxed_ns); bubblewrap alone,
// starting /bin/true in a sandbox of the whole tree read-only (bwrap_ns), against /bin/true
// alone (true_ns); and bubblewrap with the sandboxed start's own namespaces and mounts starting
// /bin/true (same_bwrap_ns), against /bin/true started the same way, through /bin/sh with the
// options' file open (same_true_ns): all in turn in each round.
Figures sandboxStarts(const Options& o, const std::string& folder, int rounds) {
  rounds = std::max(1, rounds / o.divide);
  const std::vector<std::string> sandboxed{o.host, "--plugin", o.realPlugin, "--keys", "exit"};
  const std::vector<std::string> unsandboxed{o.host,       "--real-kills", "--plugin",
                                             o.realPlugin, "--keys",       "exit"};
  const std::vector<std::string> bwrap{bubblewrapProgram, "--ro-bind", "/", "/", "/bin/true"};
  const std::vector<std::string> plainTrue{"/bin/true"};
  const std::string argsFile = folder + "/bwrap-args";
  captureBubblewrapArgs(sandboxed, folder, argsFile);
  const std::vector<std::string> sameBwrap{
      "/bin/sh", "-c",
      std::string("exec ") + bubblewrapProgram + " --args 3 /bin/true 3<'" + argsFile + "'"};
  const std::vector<std::string> sameTrue{"/bin/sh", "-c", "exec /bin/true 3<'" + argsFile + "'"};
  timedRun(sandboxed);
  timedRun(unsandboxed);
  timedRun(sameBwrap);
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    f["sandboxed_ns"].push_back(static_cast<double>(timedRun(sandboxed).ns));
    f["unsandboxed_ns"].push_back(static_cast<double>(timedRun(unsandboxed).ns));
    f["bwrap_ns"].push_back(static_cast<double>(timedRun(bwrap).ns));
    f["true_ns"].push_back(static_cast<double>(timedRun(plainTrue).ns));
    f["same_bwrap_ns"].push_back(static_cast<double>(timedRun(sameBwrap).ns));
    f["same_true_ns"].push_back(static_cast<double>(timedRun(sameTrue).ns));
  }
  return f;
}

// The host program's start on two images, with the real plug-in and only the exit key, in
// turn in each round: the first's times as first_ns, the second's as second_ns.
Figures deviceStarts(const Options& o, const std::string& first, const std::string& second,
                     int rounds) {
  rounds = std::max(1, rounds / o.divide);
  auto run = [&o](const std::string& image) {
    return std::vector<std::string>{o.host,       "--device", image, "--plugin",
                                    o.realPlugin, "--keys",   "exit"};
  };
  timedRun(run(first));
  timedRun(run(second));
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    f["first_ns"].push_back(static_cast<double>(timedRun(run(first)).ns));
    f["second_ns"].push_back(static_cast<double>(timedRun(run(second)).ns));
  }
  return f;
}

// Writes lines lines to path, the first header and the i-th after it line(i); false when it
// cannot be written.
bool writeLines(const std::string& path, const std::string& header, long lines,
                const std::function<std::string(long)>& line) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header;
  for (long i = 1; i < lines; ++i) out << line(i);
  return static_cast<bool>(out);
}

// An image whose ps, df and /proc/meminfo give lines lines each (ps and df from a listing in
// its /var), with a short-line scan log of as many lines.
void makeLargeInputImage(const std::string& image, long lines, const std::string& version) {
  fs::create_directories(image + "/bin");
  fs::create_directories(image + "/proc");
  fs::create_directories(image + "/var/tmp");
  std::ofstream(image + "/.version") << version;
  const std::string ps = image + "/var/ps.out";
  const std::string df = image + "/var/df.out";
  // The box's BusyBox ps and df: its columns and widths.
  const bool written =
      writeLines(ps, "  PID USER       VSZ STAT COMMAND\n", lines,
                 [](long i) {
                   char s[128];
                   std::snprintf(s, sizeof s, "%5ld root     %6ld S    /usr/bin/service%ld -d\n",
                                 i + 100, 1000 + i % 9000, i % 97);
                   return std::string(s);
                 }) &&
      writeLines(df, "Filesystem                Size      Used Available Use% Mounted on\n", lines,
                 [](long i) {
                   char s[160];
                   std::snprintf(s, sizeof s,
                                 "/dev/mtdblock%-8ld %9.1fM %9.1fM %9.1fM %3ld%% /media/part%ld\n",
                                 i, 12.0 + i % 50, 5.1 + i % 7, 6.9 + i % 43, i % 100, i);
                   return std::string(s);
                 }) &&
      writeLines(image + "/proc/meminfo", "MemTotal:         126740 kB\n", lines, [](long i) {
        static constexpr const char* names[] = {
            "MemFree:", "Buffers:",  "Cached:", "SwapCached:",
            "Active:",  "Inactive:", "Slab:",   "Committed_AS:"};
        char s[64];
        std::snprintf(s, sizeof s, "%-14s %10ld kB\n", names[i % std::size(names)], i * 4);
        return std::string(s);
      });
  if (!written) throw std::runtime_error("cannot write the listings of " + image);
  std::ofstream(image + "/bin/ps") << "#!/bin/sh\nexec cat /var/ps.out\n";
  std::ofstream(image + "/bin/df") << "#!/bin/sh\nexec cat /var/df.out\n";
  fs::permissions(image + "/bin/ps", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  fs::permissions(image + "/bin/df", fs::status(image + "/bin/ps").permissions());
  if (writeLog(image + "/var/scaning.log", lines) < 0)
    throw std::runtime_error("cannot write the log of " + image);
}

std::string mebibytes(double bytes) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return s;
}

// A value in the unit and with the decimals that suit its size: ns, µs, ms or s.
struct TimeUnit {
  double scale;
  const char* name;
  int decimals;
};

TimeUnit unitFor(double ns) {
  if (ns >= 1e9) return {1e9, "s", 2};
  if (ns >= 1e6) return {1e6, "ms", 1};
  if (ns >= 1e4) return {1e3, "µs", 0};
  return {1, "ns", 0};
}

// The median and, beside it, the least and the most, in the median's unit.
std::string spreadText(const Spread& s, double scale, const char* unit, int decimals) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f%s%s (%.*f–%.*f)", decimals, s.median / scale,
                *unit ? " " : "", unit, decimals, s.least / scale, decimals, s.most / scale);
  return text;
}

std::string timeCell(const Spread& s) {
  const TimeUnit u = unitFor(s.median);
  return spreadText(s, u.scale, u.name, u.decimals);
}

std::string timeCell(const Figures& f, const std::string& name) {
  return timeCell(spread(f, name));
}

// kB as MiB.
std::string memoryCell(const Spread& kb) { return spreadText(kb, 1024.0, "MiB", 1); }

std::string ratioCell(const Spread& r) { return spreadText(r, 1, "", 2); }

std::string ratioCell(const Figures& f, const std::string& a, const std::string& b) {
  return ratioCell(ratioSpread(f, a, b));
}

std::string aim(double value, double limit) {
  char s[48];
  std::snprintf(s, sizeof s, "≤ %.1f: %s", limit, value <= limit ? "met" : "MISSED");
  return s;
}

std::string aimMs(double ns, double limitMs) {
  char s[48];
  std::snprintf(s, sizeof s, "≤ %.0f ms: %s", limitMs, ns <= limitMs * 1e6 ? "met" : "MISSED");
  return s;
}

struct Row {
  std::string figure, screen, against, baseline, ratio, aim;
};

std::string powerOfTen(long n) {
  int e = 0;
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
    ++e;
  }
  return n == 1 ? "10^" + std::to_string(e) : std::to_string(n);
}

void printTable(const std::vector<Row>& rows) {
  std::printf(
      "| figure | measured: median (min–max) | compared with | its median (min–max) | ratio: "
      "median (min–max) | aim, on the median |\n");
  std::printf("|---|---:|---|---:|---:|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.screen.c_str(),
                r.against.c_str(), r.baseline.c_str(), r.ratio.c_str(), r.aim.c_str());
}

int usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s [--host PATH] [--plugin PATH] [--real-plugin PATH] [--typical DIR] [--quick] "
      "[--busybox]\n"
      "  --host PATH         the host program (default: the built one)\n"
      "  --plugin PATH       the benchmark plug-in (default: the built one)\n"
      "  --real-plugin PATH  the plug-in, for the whole runs (default: the built one)\n"
      "  --typical DIR       the typical box's image (default: the tree's)\n"
      "  --quick             a fifth of the rounds: a quick look, less exact\n"
      "  --busybox           the device's ps and df are BusyBox's (else the machine's)\n",
      program);
  return 2;
}

// The spread of a figure in kB set against bytes bytes.
Spread kbOver(const Figures& f, const std::string& name, long bytes) {
  std::vector<double> r;
  for (const double kb : f.at(name)) r.push_back(kb * 1024.0 / static_cast<double>(bytes));
  return spreadOf(r);
}

std::string bytesCell(long bytes) { return mebibytes(static_cast<double>(bytes)); }

// The rows of the scan log screen built on one log.
void scanLogRows(std::vector<Row>& rows, const Figures& f, const std::string& name, long size,
                 double aimNl, double aimPeak) {
  const Spread nlRatio = ratioSpread(f, "build_ns", "command0_ns");
  rows.push_back({"scan log, " + name + ": built", timeCell(f, "build_ns"),
                  "`nl -ba FILE >/dev/null`", timeCell(f, "command0_ns"), ratioCell(nlRatio),
                  aimNl > 0 ? aim(nlRatio.median, aimNl) : ""});
  rows.push_back({"scan log, " + name + ": built", timeCell(f, "build_ns"), "`cat FILE >/dev/null`",
                  timeCell(f, "command1_ns"), ratioCell(f, "build_ns", "command1_ns"), ""});
  const Spread peakRatio = kbOver(f, "peak_kb", size);
  rows.push_back({"scan log, " + name + ": the screen's own peak memory",
                  memoryCell(spread(f, "peak_kb")), "the file's size", bytesCell(size),
                  ratioCell(peakRatio), aim(peakRatio.median, aimPeak)});
}

void tornDownRow(std::vector<Row>& rows, const Figures& f, const std::string& name) {
  const Spread teardown = spread(f, "teardown_ns");
  rows.push_back({"scan log, " + name + ": torn down", timeCell(teardown), "its build",
                  timeCell(f, "build_ns"), ratioCell(f, "teardown_ns", "build_ns"),
                  aimMs(teardown.median, aimTeardownMs)});
}

// The rows of the whole runs on one log of size bytes: against nl and the floors taken in the
// same rounds, the peak of every process of the run, and (where taken) the runs with a dump.
void wholeRunRows(std::vector<Row>& rows, const Figures& f, const std::string& name, long size,
                  double aimNl, double aimPeak) {
  const std::string run = "scan log, " + name + ": whole run";
  const Spread r = ratioSpread(f, "run_ns", "nl_ns");
  rows.push_back({run, timeCell(f, "run_ns"), "`nl -ba FILE >/dev/null`", timeCell(f, "nl_ns"),
                  ratioCell(r), aimNl > 0 ? aim(r.median, aimNl) : ""});
  rows.push_back({run, timeCell(f, "run_ns"), "floor: a reader that keeps one offset a line",
                  timeCell(f, "offsets_ns"), ratioCell(f, "run_ns", "offsets_ns"), ""});
  rows.push_back({run, timeCell(f, "run_ns"), "floor: `cat FILE >/dev/null`", timeCell(f, "cat_ns"),
                  ratioCell(f, "run_ns", "cat_ns"), ""});
  const Spread peak = kbOver(f, "run_kb", size);
  rows.push_back({run + ", peak memory of every process", memoryCell(spread(f, "run_kb")),
                  "the file's size", bytesCell(size), ratioCell(peak),
                  aimPeak > 0 ? aim(peak.median, aimPeak) : ""});
  if (f.count("dump_file_ns") == 0) return;
  const Spread file = ratioSpread(f, "dump_file_ns", "run_ns");
  rows.push_back({run + " with `--dump FILE` (a file of " +
                      bytesCell(static_cast<long>(median(f, "dump_bytes"))) + ")",
                  timeCell(f, "dump_file_ns"), "the whole run without", timeCell(f, "run_ns"),
                  ratioCell(file), aim(file.median, aimDumpTime)});
  rows.push_back(
      {"floor of a dump: its bytes alone through a pipe into a new file (`cat DUMP | "
       "cat >FILE`)",
       timeCell(f, "dump_pipe_ns"), "the whole run without", timeCell(f, "run_ns"),
       ratioCell(f, "dump_pipe_ns", "run_ns"), ""});
  const Spread null = ratioSpread(f, "dump_null_ns", "run_ns");
  rows.push_back({run + " with `--dump /dev/null`", timeCell(f, "dump_null_ns"),
                  "the whole run without", timeCell(f, "run_ns"), ratioCell(null), ""});
  const Spread dumpPeak = ratioSpread(f, "dump_file_kb", "run_kb");
  rows.push_back({run + " with `--dump FILE`, peak memory of every process",
                  memoryCell(spread(f, "dump_file_kb")), "the whole run without",
                  memoryCell(spread(f, "run_kb")), ratioCell(dumpPeak),
                  aim(dumpPeak.median, aimDumpPeak)});
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      o.host = argv[++i];
    } else if (a == "--plugin" && i + 1 < argc) {
      o.plugin = argv[++i];
    } else if (a == "--real-plugin" && i + 1 < argc) {
      o.realPlugin = argv[++i];
    } else if (a == "--typical" && i + 1 < argc) {
      o.typicalImage = argv[++i];
    } else if (a == "--quick") {
      o.divide = 5;
    } else if (a == "--busybox") {
      o.busybox = true;
    } else {
      return usage(argv[0]);
    }
  }

  // The processes of a run that outlive their parent come to this process, which reaps them:
  // so wait4 reports the memory of every process of a run, the sandbox's first process (which
  // bubblewrap does not wait for) and the host and commands it reaped among them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/extramenu-bench-XXXXXX";
  if (!::mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  // A host started as root runs its sandbox as nobody, who must reach the images.
  ::chmod(work.c_str(), 0755);
  const std::string image = work + "/device";
  const std::string log = image + "/var/scaning.log";
  // The image of the whole runs: the version file and the log, no services.
  const std::string plainImage = work + "/plain";
  const std::string plainLog = plainImage + "/var/scaning.log";
  const std::string err = work + "/host.err";
  const std::string version = "version=1.0\ncreator=ExtraMenuDev\n";
  int status = 0;
  try {
    fs::create_directories(image + "/var/tmp");
    std::ofstream(image + "/.version") << version;
    fs::create_directories(image + "/etc/init.d");
    std::ofstream(image + "/etc/init.d/rcS")
        << "#!/bin/sh\n# The box's services: idle processes for ps to list.\n"
        << "i=0\nwhile [ $i -lt " << services << " ]; do sleep 3600 & i=$((i + 1)); done\n";
    if (o.busybox) {
      fs::create_directories(image + "/bin");
      fs::create_symlink(busyboxProgram, image + "/bin/ps");
      fs::create_symlink(busyboxProgram, image + "/bin/df");
    }
    fs::create_directories(plainImage + "/var");
    std::ofstream(plainImage + "/.version") << version;

    const long largest = logSizes[std::size(logSizes) - 1];
    const std::string realistic = powerOfTen(realisticLines) + " realistic lines";
    auto shortName = [](long lines) { return powerOfTen(lines) + " short lines"; };

    // The realistic log: the screen built, then whole runs.
    const long realisticSize = writeLog(log, realisticLines, LogKind::realistic);
    if (realisticSize < 0) throw std::runtime_error("cannot write " + log);
    std::fprintf(stderr, "scan log of %ld realistic lines (%ld bytes)...\n", realisticLines,
                 realisticSize);
    const Figures real = runTask(o, image, err, "scanlog", realisticRounds);
    fs::rename(log, plainLog);
    std::fprintf(stderr, "whole runs on it...\n");
    const Figures realRuns = wholeRuns(o, plainImage, wholeRunRounds, work + "/dump.jsonl");

    // The short-line logs.
    std::map<long, Figures> scan;
    std::map<long, long> fileSize;
    for (std::size_t i = 0; i < std::size(logSizes); ++i) {
      const long lines = logSizes[i];
      fileSize[lines] = writeLog(log, lines);
      if (fileSize[lines] < 0) throw std::runtime_error("cannot write " + log);
      std::fprintf(stderr, "scan log of %ld short lines (%ld bytes)...\n", lines, fileSize[lines]);
      scan[lines] = runTask(o, image, err, "scanlog", scanLogRounds[i]);
    }
    fs::rename(log, plainLog);
    std::fprintf(stderr, "whole runs on the last...\n");
    const Figures shortRuns = wholeRuns(o, plainImage, wholeRunRounds);
    fs::remove(plainLog);

    std::vector<Row> rows;
    wholeRunRows(rows, realRuns, realistic, realisticSize, aimWholeRunVsNl, aimRunPeakRealistic);
    wholeRunRows(rows, shortRuns, shortName(largest), fileSize[largest], 0, aimRunPeakShortLines);
    scanLogRows(rows, real, realistic, realisticSize, aimScanLogVsNl, aimPeakRealistic);
    tornDownRow(rows, real, realistic);
    for (const long lines : logSizes) {
      const bool last = lines == largest;
      scanLogRows(rows, scan[lines], shortName(lines), fileSize[lines], last ? aimScanLogVsNl : 0,
                  last ? aimPeakShortLines : aimPeakSmall);
    }
    tornDownRow(rows, scan[largest], shortName(largest));

    // The growth: the two larger logs, each the log of an image of its own (the sandbox holds
    // the one log it is given), built in turn in each round by a run of the host each.
    const long smaller = logSizes[1], larger = logSizes[2];
    const std::string smallerImage = work + "/growth-smaller";
    const std::string largerImage = work + "/growth-larger";
    for (const auto& [folder, lines] : {std::pair{smallerImage, smaller}, {largerImage, larger}}) {
      fs::create_directories(folder + "/var/tmp");
      std::ofstream(folder + "/.version") << version;
      if (writeLog(folder + "/var/scaning.log", lines) < 0)
        throw std::runtime_error("cannot write the growth's logs");
    }
    std::fprintf(stderr, "growth from %ld to %ld lines...\n", smaller, larger);
    Figures grow;
    for (int round = 0; round < std::max(1, growthRounds / o.divide); ++round) {
      grow["smaller_build_ns"].push_back(
          median(runTask(o, smallerImage, err, "scanlog", 1), "build_ns"));
      grow["larger_build_ns"].push_back(
          median(runTask(o, largerImage, err, "scanlog", 1), "build_ns"));
    }
    const Spread growth = ratioSpread(grow, "larger_build_ns", "smaller_build_ns");
    rows.push_back(
        {"scan log growth, " + powerOfTen(smaller) + " to " + powerOfTen(larger) + " lines: built",
         timeCell(grow, "larger_build_ns"), powerOfTen(smaller) + " lines",
         timeCell(grow, "smaller_build_ns"), ratioCell(growth), aim(growth.median, aimGrowth)});
    fs::remove_all(smallerImage);
    fs::remove_all(largerImage);

    std::fprintf(stderr, "keys...\n");
    const Figures keys = runTask(o, image, err, "keys", keyRounds);
    const long shortRows = static_cast<long>(median(keys, "short_rows"));
    const long longRows = static_cast<long>(median(keys, "long_rows"));
    const Spread keyRatio = ratioSpread(keys, "long_key_ns", "short_key_ns");
    rows.push_back({"a list key, " + powerOfTen(longRows) + " rows", timeCell(keys, "long_key_ns"),
                    "a list key, " + powerOfTen(shortRows) + " rows",
                    timeCell(keys, "short_key_ns"), ratioCell(keyRatio),
                    aim(keyRatio.median, aimKeyFlat)});

    std::fprintf(stderr, "process info...\n");
    const Figures ps = runTask(o, image, err, "ps", commandScreenRounds);
    const Spread psRatio = ratioSpread(ps, "build_ns", "command0_ns");
    rows.push_back({"process info: built", timeCell(ps, "build_ns"), "`ps >/dev/null`",
                    timeCell(ps, "command0_ns"), ratioCell(psRatio),
                    aim(psRatio.median, aimPsVsPs)});
    std::fprintf(stderr, "memory info...\n");
    const Figures mem = runTask(o, image, err, "meminfo", memInfoRounds);
    rows.push_back({"memory info: built", timeCell(mem, "build_ns"),
                    "`cat /proc/meminfo >/dev/null`", timeCell(mem, "command0_ns"),
                    ratioCell(mem, "build_ns", "command0_ns"), ""});
    std::fprintf(stderr, "system info...\n");
    const Figures sys = runTask(o, image, err, "sysinf", commandScreenRounds);
    rows.push_back({"system info: built", timeCell(sys, "build_ns"), "`df -h >/dev/null`",
                    timeCell(sys, "command0_ns"), ratioCell(sys, "build_ns", "command0_ns"), ""});

    // The readers on long inputs, each against the scan log screen on as many lines.
    const std::string largeImage = work + "/large";
    makeLargeInputImage(largeImage, largeInputLines, version);
    const std::string lines = powerOfTen(largeInputLines) + " lines";
    const std::string peerName = "the scan log screen, " + lines;
    struct LargeInput {
      const char* task;
      const char* figure;
      double aim;
      // The command line run in the same rounds, its output through a pipe; null for none.
      const char* command;
    };
    const LargeInput largeInputs[] = {
        {"ps+scanlog", "process info, a ps of ", aimPsVsPipe, "ps | cat >/dev/null"},
        {"sysinf+scanlog", "system info, a df of ", aimSysInfVsPipe, "df -h | cat >/dev/null"},
        {"meminfo+scanlog", "memory info, a /proc/meminfo of ", aimMemInfoVsScanLog, nullptr},
    };
    for (const LargeInput& in : largeInputs) {
      std::fprintf(stderr, "%s%s...\n", in.figure, lines.c_str());
      const Figures f = runTask(o, largeImage, err, in.task, largeInputRounds);
      const std::string built = in.figure + lines + ": built";
      if (in.command) {
        // A bar inside a table's cell is written \|, in code too.
        std::string command;
        for (const char* p = in.command; *p; ++p) command += *p == '|' ? "\\|" : std::string(1, *p);
        const Spread pipe = ratioSpread(f, "build_ns", "command0_ns");
        rows.push_back({built, timeCell(f, "build_ns"),
                        "floor: `" + command + "` in the same sandbox", timeCell(f, "command0_ns"),
                        ratioCell(pipe), aim(pipe.median, in.aim)});
        rows.push_back({built, timeCell(f, "build_ns"), peerName, timeCell(f, "peer_build_ns"),
                        ratioCell(f, "build_ns", "peer_build_ns"), ""});
      } else {
        const Spread r = ratioSpread(f, "build_ns", "peer_build_ns");
        rows.push_back({built, timeCell(f, "build_ns"), peerName, timeCell(f, "peer_build_ns"),
                        ratioCell(r), aim(r.median, in.aim)});
      }
    }
    fs::remove_all(largeImage);

    // The start on the typical box's image with its proc/ and on the same without it.
    const std::string withProc = work + "/typical";
    const std::string withoutProc = work + "/typical-without-proc";
    const auto copyOptions = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::copy(o.typicalImage, withProc, copyOptions);
    fs::copy(o.typicalImage, withoutProc, copyOptions);
    fs::remove_all(withoutProc + "/proc");
    std::fprintf(stderr, "starts with and without proc/...\n");
    const Figures starts = deviceStarts(o, withProc, withoutProc, deviceStartRounds);
    const Spread startRatio = ratioSpread(starts, "first_ns", "second_ns");
    rows.push_back({"start, `--device IMAGE --keys exit`, the typical image with proc/",
                    timeCell(starts, "first_ns"), "the same without proc/",
                    timeCell(starts, "second_ns"), ratioCell(startRatio),
                    aim(startRatio.median, aimDeviceProc)});

    std::fprintf(stderr, "starts in the sandbox and without it...\n");
    const Figures sandbox = sandboxStarts(o, work, sandboxStartRounds);
    const Spread sandboxed = ratioSpread(sandbox, "sandboxed_ns", "unsandboxed_ns");
    rows.push_back({"start, `--keys exit`, in the sandbox", timeCell(sandbox, "sandboxed_ns"),
                    "floor: the start with `--real-kills`, without the sandbox",
                    timeCell(sandbox, "unsandboxed_ns"), ratioCell(sandboxed),
                    aim(sandboxed.median, aimSandboxedStart)});
    rows.push_back({"`bwrap --ro-bind / / /bin/true`", timeCell(sandbox, "bwrap_ns"), "`/bin/true`",
                    timeCell(sandbox, "true_ns"), ratioCell(sandbox, "bwrap_ns", "true_ns"), ""});
    rows.push_back(
        {"floor: bubblewrap with the sandboxed start's own options, starting "
         "`/bin/true`",
         timeCell(sandbox, "same_bwrap_ns"), "`/bin/true`, started the same way",
         timeCell(sandbox, "same_true_ns"), ratioCell(sandbox, "same_bwrap_ns", "same_true_ns"),
         ""});

    const Figures& big = scan[largest];
    utsname machine{};
    ::uname(&machine);
    auto rounds = [&o](int n) { return std::max(1, n / o.divide); };
    std::printf("On %s %s (%s), %ld processors online.\n", machine.sysname, machine.release,
                machine.machine, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "Whole runs: the host program with the plug-in on an image of the version file and "
        "the log, keys 3,exit,exit, from its start until every process of it has been reaped, "
        "in turn in each round with nl, a reader that keeps one offset a line and cat on the "
        "same file outside the sandbox, and with --dump /dev/null and --dump FILE (a file in "
        "the benchmark's folder); the peak memory of a run is the largest resident memory of "
        "any of its processes, as wait4 reports it to the benchmark, their subreaper. Starts: "
        "the host program with the plug-in and the key exit, in the sandbox and with "
        "--real-kills, and bwrap starting /bin/true, in turn in each round. Everything else is "
        "built in the host program in a device sandbox with %d "
        "idle services, ps and df %s, each command through /bin/sh in the same sandbox. "
        "Medians of %d rounds (whole runs), %d (realistic log), %d to %d (short lines), %d "
        "(growth: both logs built in each round), %d (keys), %d (process and system info), %d "
        "(memory info), %d (long listings), %d (starts with and without proc/), %d "
        "(starts in and without the sandbox); the two sides of a ratio are taken in the same "
        "round and the ratio is the median of the rounds' ratios. Logs: realistic, lines of %d to "
        "%d characters "
        "(%ld bytes a line on average), about one in %u with \"start at\"; short lines, %ld "
        "bytes a line on average, every %ldth with \"start at\". A screen's own peak memory: "
        "the most that resident memory rose above its level before the build%s. A list key: up, "
        "down, "
        "pageup and pagedown in turn, both ends visited, %s.\n\n",
        services, o.busybox ? "BusyBox's" : "the machine's", rounds(wholeRunRounds),
        rounds(realisticRounds), rounds(scanLogRounds[2]), rounds(scanLogRounds[0]),
        rounds(growthRounds), rounds(keyRounds), rounds(commandScreenRounds), rounds(memInfoRounds),
        rounds(largeInputRounds), rounds(deviceStartRounds), rounds(sandboxStartRounds),
        realisticShortest, realisticLongest, realisticSize / realisticLines, realisticMarkerEvery,
        fileSize[largest] / largest, markerEvery,
        median(big, "peak_each_round") > 0 ? ", over every round" : ", in the first round",
        "entries without text");
    printTable(rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
