/*
 * Turns an open var folder into the bubblewrap options and open descriptors that rebuild it as a
 * tmpfs. copyImageVar writes the options for /var itself, then a Copier walks the tree depth first
 * and adds options, descriptors and the reasons for what it leaves out to one VarCopy. The options
 * name descriptors by number, so those in fds must stay open until bubblewrap has used them.
 * Option order matters too: a folder's options come before those of its contents.
 */
#include "varcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dirlist.h"
#include "text.h"

namespace host {

namespace {

// At most this many names in the line about what was left out.
constexpr std::size_t namesShown = 8;

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The mode a copy gets: the owner's, group's and others' bits without set-user-id,
// set-group-id and sticky, and always readable and writable by the sandbox's own user.
std::string permissionsOf(mode_t mode, bool folder) {
  // A folder of mode 0555 gets 0755, a file of mode 04444 gets 0644.
  mode_t kept = (mode & 0777) | (folder ? 0700 : 0600);
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(kept));
  return text;
}

// One Copier serves one copy: its byte and entry counts run across the whole tree, not per folder.
// It keeps references, so the limits and the VarCopy must outlive it.
class Copier {
 public:
  Copier(const VarCopyLimits& limits, VarCopy& copy) : m_limits(limits), m_copy(copy) {}

  // The folder dirFd (owned here) at rel below var ("" for var itself).
  void folder(UniqueFd dirFd, const std::string& rel, int depth) {
    DirListing listing = listDir(dirFd.get(), maxNamesInFolder);
    if (!listing.read) {
      leave(rel.empty() ? "." : rel, std::strerror(errno));
      return;
    }
    std::vector<std::string>& names = listing.names;
    // The names that were read are still copied; this one note stands for the rest.
    if (listing.more)
      leave((rel.empty() ? std::string(".") : rel) + "/...",
            "more than " + std::to_string(maxNamesInFolder) + " names in one folder");
    // Sorted, so that for a folder read in full the order on disk does not decide which entries
    // still fit the limits.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      entry(dirFd.get(), name, rel.empty() ? name : rel + "/" + name, depth, rel.empty());
  }

 private:
  void leave(const std::string& rel, const std::string& why) {
    if (m_copy.leftOut.size() < maxLeftOutNames) {
      m_copy.leftOut.push_back(rel + " (" + why + ")");
    } else {
      ++m_copy.leftOutMore;
    }
  }

  void entry(int dirFd, const std::string& name, const std::string& rel, int depth, bool top) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      leave(rel, std::strerror(errno));
      return;
    }
    // The log itself is bound; a folder at its path is copied as a folder.
    if (top && name == varScanLog && !S_ISDIR(st.st_mode)) {
      // The log is bound, not copied, so it counts towards neither the entries nor the bytes. A
      // link or FIFO of this name is turned away in scanLog.
      scanLog(dirFd, rel);
      return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      leave(rel, kindOf(st.st_mode));
      return;
    }
    if (m_entries == m_limits.entries) {
      leave(rel, "more than " + std::to_string(m_limits.entries) + " files and folders");
      return;
    }
    const bool isFolder = S_ISDIR(st.st_mode);
    // Entries directly in var have depth 0, so a limit of 8 copies eight nested folders and leaves
    // out the ninth with its contents.
    if (isFolder && depth == m_limits.depth) {
      leave(rel, "folders deeper than " + std::to_string(m_limits.depth));
      return;
    }
    // Not through a link, not waiting on a FIFO put there since.
    UniqueFd fd(::openat(
        dirFd, name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
      leave(rel, std::strerror(errno));
      return;
    }
    // The kind was judged by name before the open; the same device and inode show that the
    // descriptor is still that file.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      leave(rel, "changed while it was read");
      return;
    }
    const std::string dest = "/var/" + rel;
    ++m_entries;
    if (isFolder) {
      // Added before the descent, so that bubblewrap makes the folder before it fills it. --perms
      // holds for the next operation only, hence one for each entry.
      m_copy.args.insert(m_copy.args.end(),
                         {"--perms", permissionsOf(st.st_mode, true), "--dir", dest});
      folder(std::move(fd), rel, depth + 1);
      return;
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    // m_bytes never exceeds the limit, so the subtraction cannot wrap, while a sum with a huge
    // size could. With 10 of 16 MiB taken, a file of 7 MiB is left out and gives its entry back,
    // but a later one of 5 MiB still fits.
    if (size > m_limits.bytes - m_bytes) {
      leave(rel, "beyond " + std::to_string(m_limits.bytes >> 20) + " MiB in all");
      --m_entries;
      return;
    }
    m_bytes += size;
    m_copy.args.insert(m_copy.args.end(), {"--perms", permissionsOf(st.st_mode, false), "--file",
                                           std::to_string(fd.get()), dest});
    m_copy.fds.push_back(std::move(fd));
  }

  void scanLog(int dirFd, const std::string& rel) {
    // O_PATH neither reads the file nor waits on a FIFO. With O_NOFOLLOW it opens a link itself
    // instead of failing, so the check below can name the kind.
    UniqueFd fd(::openat(dirFd, varScanLog, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      leave(rel, std::strerror(errno));
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      leave(rel, kindOf(st.st_mode));
      return;
    }
    // Taken from the descriptor that is bound, with the same fields as identityAt, so the two can
    // be compared later.
    m_copy.scanLog =
        FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    m_copy.args.insert(m_copy.args.end(),
                       {"--ro-bind-fd", std::to_string(fd.get()), sandboxScanLog, "--symlink",
                        sandboxScanLog, std::string("/var/") + varScanLog});
    m_copy.fds.push_back(std::move(fd));
  }

  const VarCopyLimits& m_limits;
  VarCopy& m_copy;
  std::uint64_t m_bytes = 0;
  std::size_t m_entries = 0;
};

}  // namespace

VarCopy copyImageVar(int varFd, const VarCopyLimits& limits) {
  VarCopy copy;
  if (varFd < 0) return copy;
  // /var itself has the image's permissions: where its var is read-only, nothing in it can be
  // deleted in the sandbox either (the scan log among them).
  struct stat st;
  char mode[8] = "0755";
  if (::fstat(varFd, &st) == 0)
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
  // --perms and --size apply to the --tmpfs after them and must stay ahead of it.
  copy.args = {"--perms", mode, "--size", std::to_string(sandboxVarBytes), "--tmpfs", "/var"};
  Copier copier(limits, copy);
  // folder closes the descriptor it is given, so it gets a duplicate and varFd stays the caller's.
  copier.folder(UniqueFd(::fcntl(varFd, F_DUPFD_CLOEXEC, 0)), "", 0);
  return copy;
}

std::optional<FileIdentity> identityAt(int dirFd, const char* name) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::string leftOutLine(const VarCopy& copy) {
  const std::vector<std::string>& leftOut = copy.leftOut;
  if (leftOut.empty()) return "";
  std::string line =
      "left out of the sandbox's copy of the image's var (regular files and "
      "folders only): ";
  for (std::size_t i = 0; i < leftOut.size() && i < namesShown; ++i)
    line += (i ? ", " : "") + leftOut[i];
  // With 64 names kept and 10 only counted, 8 are shown and the line ends in "and 66 more"; with 3
  // kept, nothing is added.
  const std::size_t more = leftOut.size() + copy.leftOutMore - std::min(leftOut.size(), namesShown);
  if (more > 0) line += " and " + std::to_string(more) + " more";
  return harmless(line);
}

}  // namespace host
