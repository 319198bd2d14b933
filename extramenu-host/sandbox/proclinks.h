// The sandbox's /proc when the device image has a /proc file that the kernel's /proc lacks
// (procfs takes no new names): a folder of links, one for each of the kernel's names into the
// sandbox's own procfs, one for each of the image's files into where it is bound, and one for
// each process id from 1 up, so that ps inside lists the sandbox's own processes. The folder
// is a tmpfs of the sandbox's own; the run inside makes the links, and links more process ids
// as its processes come to need them.
#pragma once

#include <string>
#include <vector>

#include "fd.h"

namespace host {

// Where the sandbox's own procfs is mounted when the links stand in for /proc.
constexpr char sandboxFreshProc[] = "/run/extramenu/proc";
// Where the image's /proc files that the kernel lacks are bound then.
constexpr char sandboxImageProc[] = "/run/extramenu/proc-image";

// The size of the tmpfs that holds the links, in bytes.
constexpr char procLinksSize[] = "4194304";
// Process ids linked from the start; the run adds more (extendPidLinks).
constexpr long initialPidLinks = 256;
// The links are kept at least this many ids ahead of the newest process.
constexpr long pidLinksMargin = 128;
// The most process ids linked: processes beyond are not listed.
constexpr long maxPidLinks = 32768;

// In the run inside, where /proc is an empty folder of the sandbox's own (a tmpfs, which no
// one outside holds): fills it with a link for each of the kernel's names, for each of the
// image's files, and for the process ids 1 to pids, listed as the kernel lists /proc (the
// names first, then the ids in order). Returns the folder, or throws StartError.
UniqueFd makeProcLinks(long pids);

// In the run inside: when fewer than pidLinksMargin ids are linked beyond the namespace's
// newest process id (/proc/sys/kernel/ns_last_pid), links up to twice as many (at most
// maxPidLinks), keeping the ids listed in order, and leaving out the ids of threads (which
// the kernel's /proc does not list). Returns the number linked now.
long extendPidLinks(int dirFd, long linked, const std::vector<long>& threads);

// In the run inside: removes the link of a thread's id.
void unlinkThread(int dirFd, long tid);

}  // namespace host
