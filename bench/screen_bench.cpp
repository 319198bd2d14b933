// How fast each screen is ready, against the shell commands that show the same data, and what
// the scan log screen costs in memory. Makes a device image with a generated scan log, runs
// the benchmark plug-in (bench_plugin.cpp) in it with the host program's device sandbox once
// per figure, and prints one Markdown table. See bench/README.md.
#include <fcntl.h>
#include <spawn.h>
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
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The sizes of the generated scan logs, in lines.
constexpr long logSizes[] = {10000, 100000, 1000000};
// Every markerEvery-th line of a generated log holds the marker "start at".
constexpr long markerEvery = 20;
// Rounds per figure: a time is the median of these, a ratio the median of the rounds' ratios.
constexpr int scanLogRounds[] = {31, 31, 11};
constexpr int growthRounds = 21;
constexpr int commandScreenRounds = 31;
constexpr int memInfoRounds = 101;

// The aims.
constexpr double aimScanLogVsNl = 1.5;  // at 10^6 lines
constexpr double aimPeakVsFile = 3.0;
constexpr double aimGrowth = 11.0;  // ten times the lines
constexpr double aimPsVsPs = 1.2;

struct Options {
  std::string host = EXTRAMENU_BENCH_HOST;
  std::string plugin = EXTRAMENU_BENCH_PLUGIN;
  // The rounds divided by this (at least one): a quick look, less exact.
  int divide = 1;
  // The device's ps and df are BusyBox's, as on the typical box; else the machine's own.
  bool busybox = false;
};

constexpr char busyboxProgram[] = "/bin/busybox";
// The box's services, started by the image's rcS before the plug-in: idle processes, so that
// ps lists about as many as on a box.
constexpr int services = 60;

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

// Writes a log of lines lines to path; its size in bytes.
long writeLog(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  unsigned seed = 2026;
  std::string chunk;
  long size = 0;
  for (long i = 0; i < lines; ++i) {
    chunk += logLine(i, seed);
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

// The median of the ratios of two figures taken in the same rounds: each round compares the
// two under the same conditions, so that a change in the machine's load between rounds
// does not tilt the ratio.
double roundRatio(const Figures& f, const std::string& a, const std::string& b) {
  const std::vector<double>& x = f.at(a);
  const std::vector<double>& y = f.at(b);
  Figures r;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) r["ratio"].push_back(x[i] / y[i]);
  return median(r, "ratio");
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
  std::vector<std::string> args{o.host,     "--device", image, "--plugin", o.plugin,
                                "--keys",   "exit",     "--log", logPath, "--timeout", "3600"};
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
  ::waitpid(pid, &status, 0);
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

std::string duration(double ns) {
  char s[32];
  if (ns >= 1e9)
    std::snprintf(s, sizeof s, "%.2f s", ns / 1e9);
  else if (ns >= 1e6)
    std::snprintf(s, sizeof s, "%.1f ms", ns / 1e6);
  else
    std::snprintf(s, sizeof s, "%.0f µs", ns / 1e3);
  return s;
}

std::string mebibytes(double bytes) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return s;
}

std::string ratio(double r) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", r);
  return s;
}

std::string aim(double value, double limit) {
  char s[48];
  std::snprintf(s, sizeof s, "≤ %.1f: %s", limit, value <= limit ? "met" : "MISSED");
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
  std::printf("| figure | screen | compared with | measured | ratio | aim |\n");
  std::printf("|---|---:|---|---:|---:|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.screen.c_str(),
                r.against.c_str(), r.baseline.c_str(), r.ratio.c_str(), r.aim.c_str());
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--host PATH] [--plugin PATH] [--quick] [--busybox]\n"
               "  --host PATH    the host program (default: the built one)\n"
               "  --plugin PATH  the benchmark plug-in (default: the built one)\n"
               "  --quick        a fifth of the rounds: a quick look, less exact\n"
               "  --busybox      the device's ps and df are BusyBox's (else the machine's)\n",
               program);
  return 2;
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
    } else if (a == "--quick") {
      o.divide = 5;
    } else if (a == "--busybox") {
      o.busybox = true;
    } else {
      return usage(argv[0]);
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/extramenu-bench-XXXXXX";
  if (!::mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string image = work + "/device";
  const std::string log = image + "/var/scaning.log";
  const std::string err = work + "/host.err";
  int status = 0;
  try {
    fs::create_directories(image + "/var/tmp");
    std::ofstream(image + "/.version") << "version=1.0\ncreator=ExtraMenuDev\n";
    fs::create_directories(image + "/etc/init.d");
    std::ofstream(image + "/etc/init.d/rcS")
        << "#!/bin/sh\n# The box's services: idle processes for ps to list.\n"
        << "i=0\nwhile [ $i -lt " << services << " ]; do sleep 3600 & i=$((i + 1)); done\n";
    if (o.busybox) {
      fs::create_directories(image + "/bin");
      fs::create_symlink(busyboxProgram, image + "/bin/ps");
      fs::create_symlink(busyboxProgram, image + "/bin/df");
    }

    std::vector<Row> rows;
    std::map<long, Figures> scan;
    std::map<long, long> fileSize;
    for (std::size_t i = 0; i < std::size(logSizes); ++i) {
      const long lines = logSizes[i];
      fileSize[lines] = writeLog(log, lines);
      if (fileSize[lines] < 0) throw std::runtime_error("cannot write " + log);
      std::fprintf(stderr, "scan log of %ld lines (%ld bytes)...\n", lines, fileSize[lines]);
      scan[lines] = runTask(o, image, err, "scanlog", scanLogRounds[i]);
    }
    fs::remove(log);

    for (const long lines : logSizes) {
      const Figures& f = scan[lines];
      const std::string n = powerOfTen(lines);
      const bool last = lines == logSizes[std::size(logSizes) - 1];
      const double nlRatio = roundRatio(f, "build_ns", "command0_ns");
      rows.push_back({"scan log, " + n + " lines: built", duration(median(f, "build_ns")),
                      "`nl -ba FILE >/dev/null`", duration(median(f, "command0_ns")),
                      ratio(nlRatio), last ? aim(nlRatio, aimScanLogVsNl) : ""});
      rows.push_back({"scan log, " + n + " lines: built", duration(median(f, "build_ns")),
                      "`cat FILE >/dev/null`", duration(median(f, "command1_ns")),
                      ratio(roundRatio(f, "build_ns", "command1_ns")), ""});
      const double peak = median(f, "peak_kb") * 1024.0;
      rows.push_back({"scan log, " + n + " lines: peak memory", mebibytes(peak), "the file's size",
                      mebibytes(static_cast<double>(fileSize[lines])),
                      ratio(peak / static_cast<double>(fileSize[lines])),
                      aim(peak / static_cast<double>(fileSize[lines]), aimPeakVsFile)});
    }
    const Figures& big = scan[logSizes[2]];
    rows.push_back({"scan log, " + powerOfTen(logSizes[2]) + " lines: torn down",
                    duration(median(big, "teardown_ns")), "its build",
                    duration(median(big, "build_ns")),
                    ratio(roundRatio(big, "teardown_ns", "build_ns")), ""});

    // The growth: the two larger logs side by side, built in turn in the same rounds.
    const long smaller = logSizes[1], larger = logSizes[2];
    if (writeLog(image + "/var/scaning.log.smaller", smaller) < 0 ||
        writeLog(image + "/var/scaning.log.larger", larger) < 0)
      throw std::runtime_error("cannot write the growth task's logs");
    std::fprintf(stderr, "growth from %ld to %ld lines...\n", smaller, larger);
    const Figures grow = runTask(o, image, err, "growth", growthRounds);
    const double growth = roundRatio(grow, "larger_build_ns", "smaller_build_ns");
    rows.push_back(
        {"scan log growth, " + powerOfTen(smaller) + " to " + powerOfTen(larger) + " lines: built",
         duration(median(grow, "larger_build_ns")), powerOfTen(smaller) + " lines",
         duration(median(grow, "smaller_build_ns")), ratio(growth), aim(growth, aimGrowth)});
    fs::remove(image + "/var/scaning.log.smaller");
    fs::remove(image + "/var/scaning.log.larger");

    std::fprintf(stderr, "process info...\n");
    const Figures ps = runTask(o, image, err, "ps", commandScreenRounds);
    const double psRatio = roundRatio(ps, "build_ns", "command0_ns");
    rows.push_back({"process info: built", duration(median(ps, "build_ns")), "`ps >/dev/null`",
                    duration(median(ps, "command0_ns")), ratio(psRatio), aim(psRatio, aimPsVsPs)});
    std::fprintf(stderr, "memory info...\n");
    const Figures mem = runTask(o, image, err, "meminfo", memInfoRounds);
    rows.push_back({"memory info: built", duration(median(mem, "build_ns")),
                    "`cat /proc/meminfo >/dev/null`", duration(median(mem, "command0_ns")),
                    ratio(roundRatio(mem, "build_ns", "command0_ns")), ""});
    std::fprintf(stderr, "system info...\n");
    const Figures sys = runTask(o, image, err, "sysinf", commandScreenRounds);
    rows.push_back({"system info: built", duration(median(sys, "build_ns")), "`df -h >/dev/null`",
                    duration(median(sys, "command0_ns")),
                    ratio(roundRatio(sys, "build_ns", "command0_ns")), ""});

    utsname machine{};
    ::uname(&machine);
    std::printf("On %s %s (%s), %ld processors online.\n", machine.sysname, machine.release,
                machine.machine, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "Screens built in the host program in a device sandbox; each time the median of %d to %d "
        "rounds (scan log), %d (growth: both logs built in each round), %d (process and system "
        "info), %d (memory info); each command runs through /bin/sh in the same sandbox, in the "
        "same rounds, and each ratio is the median of the rounds' ratios; ps and df are %s, and %d "
        "idle services run beside the plug-in. Logs: %ld "
        "bytes a line on average, every %ldth line with \"start at\". Peak memory: the most "
        "that resident memory rose above its level before the build%s.\n\n",
        std::max(1, scanLogRounds[2] / o.divide), std::max(1, scanLogRounds[0] / o.divide),
        std::max(1, growthRounds / o.divide), std::max(1, commandScreenRounds / o.divide),
        std::max(1, memInfoRounds / o.divide), o.busybox ? "BusyBox's" : "the machine's", services,
        fileSize[logSizes[2]] / logSizes[2], markerEvery,
        median(big, "peak_each_round") > 0 ? ", over every round" : ", in the first round");
    printTable(rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
