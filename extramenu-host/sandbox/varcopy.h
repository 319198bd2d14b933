// The sandbox's /var: a tmpfs of its own, of a bounded size, holding a copy of the device
// image's small var files. The image itself is never written: nothing the box does to its
// /var (a set-user-id file, a hard link, a socket, a FIFO, a fill) reaches the machine, and
// what it writes there goes with the sandbox. The copy takes regular files and folders only,
// up to a total size; the rest is left out with one line naming it.
//
// The scan log is not copied (it may be large): the host opens DIR/var/scaning.log itself
// (inside the image, a regular file), binds it read-only at a path of the sandbox's own, and
// /var/scaning.log is a link to it, so that reading follows it and a removal takes only the
// link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"

namespace host {

// The scan log's name in var, and where the sandbox binds it.
constexpr char varScanLog[] = "scaning.log";
constexpr char sandboxScanLog[] = "/run/extramenu/scaning.log";

// The most names of what was left out that are kept, and the most names read of one folder.
constexpr std::size_t maxLeftOutNames = 64;
constexpr std::size_t maxNamesInFolder = 4096;

// The limits of the copy.
struct VarCopyLimits {
  std::uint64_t bytes = 16 << 20;  // all files together
  std::size_t entries = 512;       // files and folders
  int depth = 8;                   // folders within folders below var
};

// Which file the scan log was, for a later check that it still is.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

struct VarCopy {
  // bubblewrap's options: the tmpfs at /var, its folders and files, the log and its link.
  std::vector<std::string> args;
  // The descriptors the options name (bubblewrap reads or binds, then closes them).
  std::vector<UniqueFd> fds;
  // What was left out, each "NAME (why)", names relative to var as the image has them: the
  // first maxLeftOutNames, and how many more.
  std::vector<std::string> leftOut;
  std::size_t leftOutMore = 0;
  // The scan log bound, and which file it was.
  std::optional<FileIdentity> scanLog;
};

// The size of the sandbox's /var tmpfs, in bytes: the copy and room for the run's own files.
constexpr std::uint64_t sandboxVarBytes = 48 << 20;

// The copy of the image's var folder (an open descriptor of it, or -1 when the image has
// none: then the sandbox has no /var either). Reads nothing but regular files, opens nothing
// through a link, and never waits on a FIFO.
VarCopy copyImageVar(int varFd, const VarCopyLimits& limits = {});

// The identity of the regular file at name in the folder dirFd (not followed through a link),
// or nothing.
std::optional<FileIdentity> identityAt(int dirFd, const char* name);

// The one line that names what was left out of the copy (at most a few names), or "".
std::string leftOutLine(const VarCopy& copy);

}  // namespace host
