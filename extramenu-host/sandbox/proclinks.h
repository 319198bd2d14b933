// The folder that becomes the sandbox's /proc when the device image has a /proc file that the
// kernel's /proc lacks (procfs takes no new names): a link for each of the kernel's names into
// the sandbox's own procfs, one for each of the image's files into where it is bound, and one
// for each process id from 1 up, so that ps inside lists the sandbox's own processes. The
// folder is the host's outside (read-only in the sandbox); the run inside gets a descriptor of
// it and links more process ids as its processes come to need them.
#pragma once

#include <string>
#include <vector>

#include "fd.h"

namespace host {

// Where the sandbox's own procfs is mounted when the links stand in for /proc.
constexpr char sandboxFreshProc[] = "/run/extramenu/proc";
// Where the image's /proc files that the kernel lacks are bound then.
constexpr char sandboxImageProc[] = "/run/extramenu/proc-image";

// Process ids linked from the start; the run adds more (extendPidLinks).
constexpr long initialPidLinks = 256;
// The links are kept at least this many ids ahead of the newest process.
constexpr long pidLinksMargin = 128;
// The most process ids linked: processes beyond are not listed.
constexpr long maxPidLinks = 32768;

// One name of the stand-in /proc and what it links to.
struct ProcLink {
  std::string name;
  std::string target;
};

class ProcLinks {
 public:
  // Makes the folder with names (the kernel's and the image's) and the first process ids,
  // listed as the kernel lists /proc: the names first, then the ids in order. Throws
  // StartError when it cannot be made.
  explicit ProcLinks(const std::vector<ProcLink>& names);
  // Removes the folder and its links.
  ~ProcLinks();
  ProcLinks(const ProcLinks&) = delete;
  ProcLinks& operator=(const ProcLinks&) = delete;

  const std::string& path() const { return m_path; }
  // The folder (O_DIRECTORY, writable), for the run inside.
  int fd() const { return m_fd.get(); }
  long pidLinks() const { return m_pids; }

 private:
  std::string m_path;
  UniqueFd m_fd;
  long m_pids = 0;
};

// In the run inside: when fewer than pidLinksMargin ids are linked beyond the namespace's
// newest process id (/proc/sys/kernel/ns_last_pid), links up to twice as many (at most
// maxPidLinks), keeping the ids listed in order, and leaving out the ids of threads (which
// the kernel's /proc does not list). Returns the number linked now.
long extendPidLinks(int dirFd, long linked, const std::vector<long>& threads);

// In the run inside: removes the link of a thread's id.
void unlinkThread(int dirFd, long tid);

}  // namespace host
