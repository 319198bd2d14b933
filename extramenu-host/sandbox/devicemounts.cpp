#include "devicemounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "dirlist.h"
#include "text.h"
#include "varcopy.h"

namespace host {

namespace {

// At most this many mounts, and this much of the declaration, are taken.
constexpr std::size_t maxMounts = 64;
constexpr std::size_t maxDeclarationBytes = 64 * 1024;
// At most this many warnings about one declaration.
constexpr std::size_t maxWarnings = 10;
// A tmpfs's size: from one byte (a page, once rounded) up to 1 PiB.
constexpr std::uint64_t maxBytes = std::uint64_t{1} << 50;
constexpr std::size_t maxPointLength = 1024;
// The size of a tmpfs that hides a folder of this machine's (it holds mount points only).
constexpr std::uint64_t coverBytes = 65536;
constexpr std::size_t maxNameLength = 255;
// The sandbox's own top-level folders, which the image cannot mount over.
constexpr const char* sandboxOwn[] = {"proc", "dev", "run"};
// This machine's top-level folders that a box's mount points may hide: nothing the run inside
// needs lives there unless one of its own paths does (checked).
constexpr const char* hideable[] = {"media", "mnt"};

bool contains(const char* const* begin, const char* const* end, const std::string& name) {
  return std::find_if(begin, end, [&](const char* n) { return name == n; }) != end;
}

// The parts of an absolute path, or false when it is not one of the plain form.
bool splitPoint(const std::string& point, std::vector<std::string>& parts) {
  parts.clear();
  if (point.empty() || point[0] != '/' || point.size() > maxPointLength) return false;
  // bubblewrap's options go to it separated by NUL bytes: none may be in a name, nor any other
  // control character.
  if (std::any_of(point.begin(), point.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return false;
  if (point == "/") return true;
  std::size_t start = 1;
  while (start <= point.size()) {
    const std::size_t slash = std::min(point.find('/', start), point.size());
    const std::string name = point.substr(start, slash - start);
    if (name.empty() || name == "." || name == ".." || name.size() > maxNameLength) return false;
    parts.push_back(name);
    start = slash + 1;
  }
  return true;
}

// The suffixes of a size, and the powers of two they stand for.
struct SizeUnit {
  char upper, lower;
  int shift;
};
constexpr SizeUnit sizeUnits[] = {{'K', 'k', 10}, {'M', 'm', 20}, {'G', 'g', 30}, {'T', 't', 40}};

bool parseSize(const std::string& text, std::uint64_t& bytes) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 16 || text[0] == '0') return false;
  std::uint64_t unit = 1;
  if (digits + 1 == text.size()) {
    const char suffix = text[digits];
    const SizeUnit* found =
        std::find_if(std::begin(sizeUnits), std::end(sizeUnits),
                     [&](const SizeUnit& u) { return suffix == u.upper || suffix == u.lower; });
    if (found == std::end(sizeUnits)) return false;
    unit = std::uint64_t{1} << found->shift;
  } else if (digits != text.size()) {
    return false;
  }
  const std::uint64_t value = std::stoull(text.substr(0, digits));  // at most 16 digits
  if (value > maxBytes / unit) return false;
  bytes = value * unit;
  return true;
}

bool isUnder(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The declaration's text: a regular file, not followed through a link, and not waited on.
bool readDeclaration(const std::string& path, std::string& text, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    why = errno == ELOOP ? "is a link" : std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "is not a regular file";
    return false;
  }
  char buffer[4096];
  while (text.size() < maxDeclarationBytes) {
    const ssize_t n =
        ::read(fd, buffer, std::min(sizeof buffer, maxDeclarationBytes - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// One declared mount, with the line that declares it.
struct Declared {
  DeviceMount mount;
  std::vector<std::string> parts;
  int line;
};

// The lines of a declaration that are not taken: line, why.
using Skips = std::vector<std::pair<int, std::string>>;

// Why a line's declaration is not taken, or "" when it is (d then holds it). seen: the points
// declared so far; taken: how many were taken.
std::string declarationFault(const std::string& lineText, Declared& d, std::set<std::string>& seen,
                             std::size_t taken) {
  std::istringstream fields(lineText);
  std::string size, extra;
  fields >> d.mount.point;
  if (!(fields >> size) || (fields >> extra)) return "not a mount point and a size";
  if (!splitPoint(d.mount.point, d.parts)) return "not an absolute path of plain folder names";
  if (!parseSize(size, d.mount.bytes))
    return "the size is not a number of bytes from 1 to 1P (suffix K, M, G or T)";
  if (!seen.insert(d.mount.point).second) return "the mount point is declared twice";
  if (taken == maxMounts) return "more than " + std::to_string(maxMounts) + " mounts";
  return {};
}

// The mounts a declaration's text declares, parents before what lies in them; the lines not
// taken go to skips.
std::vector<Declared> readDeclared(const std::string& text, Skips& skips) {
  std::vector<Declared> declared;
  std::set<std::string> seen;
  std::istringstream in(text);
  std::string lineText;
  for (int line = 1; std::getline(in, lineText); ++line) {
    std::istringstream first(lineText);
    std::string point;
    if (!(first >> point) || point[0] == '#') continue;
    Declared d{{}, {}, line};
    const std::string why = declarationFault(lineText, d, seen, declared.size());
    if (why.empty()) {
      declared.push_back(std::move(d));
    } else {
      skips.emplace_back(line, why);
    }
  }
  std::sort(declared.begin(), declared.end(),
            [](const Declared& a, const Declared& b) { return a.mount.point < b.mount.point; });
  return declared;
}

bool isMachines(const std::vector<std::string>& machineTopLevel, const std::string& top) {
  return std::find(machineTopLevel.begin(), machineTopLevel.end(), top) != machineTopLevel.end();
}

// Why the sandbox does not mount d (not the root), or "" when it does.
std::string placeFault(const Declared& d, const std::vector<std::string>& machineTopLevel,
                       const std::vector<std::string>& needed) {
  const std::string& top = d.parts[0];
  const std::string topPath = "/" + top;
  if (top[0] == '.') return "names starting with a dot are not shown in the sandbox";
  if (contains(std::begin(sandboxOwn), std::end(sandboxOwn), top))
    return topPath + " is the sandbox's own";
  // /var is the sandbox's own copy of the image's var, where the folders on the way are
  // made; the scan log there is a link to where the log is bound.
  if (top == "var") {
    if (d.parts.size() == 1) return "/var is the sandbox's copy of the image's var folder";
    if (d.parts[1] == varScanLog) return "/var/" + std::string(varScanLog) + " is the scan log";
  } else if (isMachines(machineTopLevel, top)) {
    const bool coverable = contains(std::begin(hideable), std::end(hideable), top);
    const bool isNeeded = std::any_of(needed.begin(), needed.end(),
                                      [&](const std::string& p) { return isUnder(p, topPath); });
    if (!coverable || isNeeded || isLink(topPath))
      return topPath + " is this machine's, which the sandbox shows";
  }
  return {};
}

// Hides topPath, a folder of this machine's, behind an empty tmpfs before point is mounted in
// it: unless point is topPath itself, or a mount made so far already hides it.
void addCover(DeviceMountPlan& plan, const std::vector<std::string>& made, const std::string& point,
              const std::string& topPath) {
  const bool inMade = std::any_of(made.begin(), made.end(), [&](const std::string& m) {
    return m != "/" && isUnder(point, m);
  });
  if (!inMade && point != topPath &&
      std::find(plan.covers.begin(), plan.covers.end(), topPath) == plan.covers.end() &&
      std::find(made.begin(), made.end(), topPath) == made.end())
    plan.covers.push_back(topPath);
}

}  // namespace

DeviceMountPlan planDeviceMounts(const std::string& text,
                                 const std::vector<std::string>& machineTopLevel,
                                 const std::vector<std::string>& needed) {
  DeviceMountPlan plan;
  Skips skips;
  std::vector<std::string> made;  // the points mounted so far
  for (const Declared& d : readDeclared(text, skips)) {
    if (!d.parts.empty()) {  // not the root
      const std::string why = placeFault(d, machineTopLevel, needed);
      if (!why.empty()) {
        skips.emplace_back(d.line, why);
        continue;
      }
      if (d.parts[0] != "var" && isMachines(machineTopLevel, d.parts[0]))
        addCover(plan, made, d.mount.point, "/" + d.parts[0]);
    }
    plan.mounts.push_back(d.mount);
    made.push_back(d.mount.point);
  }
  std::stable_sort(skips.begin(), skips.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, why] : skips)
    plan.skipped.push_back("line " + std::to_string(line) + ": " + why);
  return plan;
}

void addDeviceMounts(const std::string& image, const std::vector<std::string>& needed,
                     std::vector<std::string>& args) {
  const std::string path = image + "/" + imageMountSizes;
  std::string text, why;
  if (!readDeclaration(path, text, why)) {
    if (!why.empty())
      std::fprintf(stderr, "extramenu-host: warning: %s %s; nothing of it is mounted\n",
                   harmless(path).c_str(), why.c_str());
    return;
  }
  const DeviceMountPlan plan = planDeviceMounts(text, listDir("/").names, needed);

  std::vector<std::string> front, back, readOnly;
  for (const std::string& cover : plan.covers)
    back.insert(back.end(), {"--size", std::to_string(coverBytes), "--tmpfs", cover});
  for (const DeviceMount& m : plan.mounts) {
    auto& to = m.point == "/" ? front : back;
    to.insert(to.end(), {"--size", std::to_string(m.bytes), "--tmpfs", m.point});
    // Read-only once what lies in it is mounted, the innermost first (the root is made
    // read-only at the very end).
    if (m.point != "/") readOnly.insert(readOnly.begin(), {"--remount-ro", m.point});
  }
  for (const std::string& cover : plan.covers)
    readOnly.insert(readOnly.end(), {"--remount-ro", cover});
  back.insert(back.end(), readOnly.begin(), readOnly.end());
  args.insert(args.begin(), front.begin(), front.end());
  args.insert(args.end(), back.begin(), back.end());

  for (std::size_t i = 0; i < plan.skipped.size() && i < maxWarnings; ++i)
    std::fprintf(stderr, "extramenu-host: warning: %s, %s; not mounted\n", harmless(path).c_str(),
                 harmless(plan.skipped[i]).c_str());
  if (plan.skipped.size() > maxWarnings)
    std::fprintf(stderr, "extramenu-host: warning: %s: %zu more mounts not made\n",
                 harmless(path).c_str(), plan.skipped.size() - maxWarnings);
}

}  // namespace host
