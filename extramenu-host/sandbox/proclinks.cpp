#include "proclinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dirlist.h"
#include "options.h"

namespace host {

namespace {

// The newest process id of the namespace of whoever reads it.
constexpr char lastPidFile[] = "/proc/sys/kernel/ns_last_pid";
// Names used while probing and relinking; never numbers, so ps passes over them.
constexpr char probeA[] = ".order-a";
constexpr char probeB[] = ".order-b";
constexpr char relinkName[] = ".relink";

std::string pidTarget(long pid) {
  return std::string(sandboxFreshProc) + "/" + std::to_string(pid);
}

bool link(int dirFd, const std::string& target, const std::string& name) {
  return ::symlinkat(target.c_str(), dirFd, name.c_str()) == 0;
}

// Where the folder lists a new entry, and where an entry that a rename has replaced.
struct ListingOrder {
  // Entries are listed newest first (as tmpfs does), so that entries meant to be listed first
  // are made last.
  bool newestFirst = true;
  // An entry replaced by a rename is listed as a new one (tmpfs before Linux 6.6); later
  // kernels keep a name where it was listed, whatever is renamed over it.
  bool replacedMoves = true;
};

// The index of name in the folder's listing, or -1.
long listedAt(int dirFd, const char* name) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return -1;
  const std::vector<std::string> names = listDir(listFd).names;
  ::close(listFd);
  const auto at = std::find(names.begin(), names.end(), name);
  return at == names.end() ? -1 : at - names.begin();
}

ListingOrder probeOrder(int dirFd) {
  ListingOrder order;
  if (link(dirFd, probeA, probeA) && link(dirFd, probeB, probeB)) {
    order.newestFirst = listedAt(dirFd, probeB) < listedAt(dirFd, probeA);
    if (order.newestFirst && link(dirFd, probeA, relinkName) &&
        ::renameat(dirFd, relinkName, dirFd, probeA) == 0)
      order.replacedMoves = listedAt(dirFd, probeA) < listedAt(dirFd, probeB);
  }
  ::unlinkat(dirFd, probeA, 0);
  ::unlinkat(dirFd, probeB, 0);
  ::unlinkat(dirFd, relinkName, 0);
  return order;
}

// Links the ids from..to (both included) in an order that lists them ascending.
bool linkPids(int dirFd, long from, long to, bool newestFirst) {
  for (long i = 0; i <= to - from; ++i) {
    const long pid = newestFirst ? to - i : from + i;
    if (!link(dirFd, pidTarget(pid), std::to_string(pid))) return false;
  }
  return true;
}

long newestPid() {
  std::FILE* f = std::fopen(lastPidFile, "re");
  if (!f) return -1;
  long pid = -1;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
  std::fclose(f);
  return pid;
}

// The names in the folder at path that are no process ids.
std::vector<std::string> namesIn(const char* path) {
  std::vector<std::string> names = listDir(path).names;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.find_first_not_of("0123456789") == std::string::npos;
                             }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

UniqueFd makeProcLinks(long pids) {
  UniqueFd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto fail = [](const char* what) {
    throw StartError(std::string("cannot make the sandbox's /proc: ") + what + ": " +
                     std::strerror(errno));
  };
  if (!dir) fail("/proc");
  // The image's files where it has them, the kernel's names for the rest.
  const std::vector<std::string> image = namesIn(sandboxImageProc);
  std::vector<std::pair<std::string, std::string>> names;  // name, target
  for (const auto& name : image)
    names.emplace_back(name, std::string(sandboxImageProc) + "/" + name);
  for (const auto& name : namesIn(sandboxFreshProc)) {
    if (!std::binary_search(image.begin(), image.end(), name))
      names.emplace_back(name, std::string(sandboxFreshProc) + "/" + name);
  }
  const bool newestFirst = probeOrder(dir.get()).newestFirst;
  bool ok = true;
  auto linkNames = [&] {
    for (const auto& [name, target] : names) ok = ok && link(dir.get(), target, name);
  };
  // Listed like the kernel's /proc: its names first, then the processes by id.
  if (newestFirst) {
    ok = linkPids(dir.get(), 1, pids, true);
    linkNames();
  } else {
    linkNames();
    ok = ok && linkPids(dir.get(), 1, pids, false);
  }
  if (!ok) fail("a link");
  return dir;
}

void unlinkThread(int dirFd, long tid) { ::unlinkat(dirFd, std::to_string(tid).c_str(), 0); }

long extendPidLinks(int dirFd, long linked, const std::vector<long>& threads) {
  auto isThread = [&](long pid) {
    return std::find(threads.begin(), threads.end(), pid) != threads.end();
  };
  const long newest = newestPid();
  if (newest < 0 || newest + pidLinksMargin <= linked || linked >= maxPidLinks) return linked;
  const long wanted = std::min(std::max(2 * linked, newest + 2 * pidLinksMargin), maxPidLinks);
  const ListingOrder order = probeOrder(dirFd);
  if (!order.newestFirst) {
    // Listed oldest first: the new ids go after the others.
    long done = linked;
    while (done < wanted &&
           (isThread(done + 1) || link(dirFd, pidTarget(done + 1), std::to_string(done + 1))))
      ++done;
    return done;
  }
  // Listed newest first: the new ids are made from the highest down, then every older one is
  // made anew in the same way, so that the ids are listed 1, 2, ... again. Where a rename over
  // an id lists it anew, each replaces itself at once and none is ever missing; elsewhere only
  // a new name is listed anew, and each id is missing for the two renames that move it out
  // and back.
  for (long pid = wanted; pid > linked; --pid) {
    if (!isThread(pid) && !link(dirFd, pidTarget(pid), std::to_string(pid))) return linked;
  }
  for (long pid = linked; pid >= 1; --pid) {
    if (isThread(pid)) continue;
    const std::string name = std::to_string(pid);
    ::unlinkat(dirFd, relinkName, 0);
    bool moved;
    if (order.replacedMoves) {
      moved = link(dirFd, pidTarget(pid), relinkName) &&
              ::renameat(dirFd, relinkName, dirFd, name.c_str()) == 0;
    } else if (::renameat(dirFd, name.c_str(), dirFd, relinkName) == 0) {
      moved = ::renameat(dirFd, relinkName, dirFd, name.c_str()) == 0;
    } else {
      // An id whose link went (a thread's, once): made anew.
      moved = errno == ENOENT && link(dirFd, pidTarget(pid), name);
    }
    if (!moved) break;
  }
  ::unlinkat(dirFd, relinkName, 0);
  return wanted;
}

}  // namespace host
