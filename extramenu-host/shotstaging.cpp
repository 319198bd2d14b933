/*
 * Copies a run's screenshots from a temporary staging folder into the target folder, taking only
 * entries that pass a name, type and size check. The constructor opens both folders; deliver()
 * lists, filters and sorts the staged names and hands each to copyOne(), which works relative to
 * the two held descriptors. A picture gets its final name only after its bytes are written. One
 * that fails is reported on stderr and the rest go on, and the destructor discards the staging
 * folder.
 */
#include "shotstaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "options.h"
#include "printable.h"
#include "staging.h"

namespace host {

namespace {

constexpr std::string_view pictureSuffix = ".png";
constexpr std::size_t maxNameLength = 255;
// The most entries of the staging folder looked at: far more than a run has waits.
constexpr std::size_t maxEntries = 1u << 20;

std::string partName(const std::string& name) { return "." + name + ".part"; }

}  // namespace

// An empty dir, or one where anything already stands, is left alone. Links are not followed, so a
// dangling one counts as present too; the constructor's open then reports a target that is no
// folder.
void makeScreenshotFolder(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() ||
      std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::not_found)
    return;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw UsageError("cannot make the screenshot folder " + dir + ": " + ec.message());
}

bool isPictureName(std::string_view name) {
  const std::size_t dash = name.find('-');
  // At least one character has to stand between the dash and the suffix: "1-.png" has 6 characters
  // and its dash at 1, so 6 <= 1 + 1 + 4 turns it down, while "1-a.png" with 7 goes on.
  if (name.size() > maxNameLength || dash == 0 || dash == std::string_view::npos ||
      name.size() <= dash + 1 + pictureSuffix.size() ||
      name.substr(name.size() - pictureSuffix.size()) != pictureSuffix)
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    const bool fit = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                     c == '_' || c == '-';
    // With only digits before the dash no accepted name starts with a dot, and '/' is not in the
    // set, so a name cannot lead out of its folder.
    if (i < dash ? !digit : !fit) return false;
  }
  return true;
}

ScreenshotStaging::ScreenshotStaging(const std::string& target) : m_target(target) {
  m_targetFd.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_targetFd)
    throw UsageError("cannot open the screenshot folder " + target + ": " + std::strerror(errno));
  m_path = makeStagingFolder(screenshotStagingPrefix);
  m_staging.reset(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m_staging) {
    // A constructor that throws gets no destructor call, so the new folder is removed here; errno
    // is saved first because the removal may change it.
    const int why = errno;
    removeStagingFolder(m_path);
    throw UsageError("cannot open the screenshots' staging folder " + m_path + ": " +
                     std::strerror(why));
  }
}

ScreenshotStaging::~ScreenshotStaging() {
  m_staging.reset();
  removeStagingFolder(m_path);
}

bool ScreenshotStaging::copyOne(const std::string& name, std::string& why) const {
  // Non-blocking: a FIFO opens at once (and is refused below) instead of waiting for a writer.
  UniqueFd in(::openat(m_staging.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) {
    why = errno == ELOOP ? "it is a link" : std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asks the open descriptor, not the name, so the checks hold for the very file that is read
  // below.
  if (::fstat(in.get(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > maxPictureBytes) {
    why = "it is larger than " + std::to_string(maxPictureBytes) + " bytes";
    return false;
  }

  // A new file of its own: whatever stands at the temporary name (a FIFO, a link, a hard link
  // to a file elsewhere) goes first, and is never opened.
  const std::string part = partName(name);
  ::unlinkat(m_targetFd.get(), part.c_str(), 0);
  UniqueFd out(::openat(m_targetFd.get(), part.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!out) {
    why = std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(65536);
  std::size_t copied = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    copied += static_cast<std::size_t>(n);
    // The file may have grown since fstat(), so the limit is applied again to the bytes actually
    // read.
    if (copied > maxPictureBytes) {
      why = "it grew beyond " + std::to_string(maxPictureBytes) + " bytes";
      ok = false;
      break;
    }
    if (!writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      why = std::strerror(errno);
      ok = false;
      break;
    }
  }
  // close() can still report a write error, so it comes before the rename; release() keeps the
  // UniqueFd from closing the same number twice.
  if (ok && ::close(out.release()) != 0) {
    why = std::strerror(errno);
    ok = false;
  }
  if (ok && ::renameat(m_targetFd.get(), part.c_str(), m_targetFd.get(), name.c_str()) != 0) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    out.reset();
    ::unlinkat(m_targetFd.get(), part.c_str(), 0);
  }
  return ok;
}

int ScreenshotStaging::deliver() const {
  std::vector<std::string> names;
  // The DIR takes over this duplicate and closedir() closes it, which leaves m_staging open for
  // copyOne(). Both share one read position, hence the rewinddir() below.
  const int listFd = ::fcntl(m_staging.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) ::close(listFd);
    std::fprintf(stderr, "extramenu-host: cannot read the screenshots' staging folder: %s\n",
                 std::strerror(errno));
    return 0;
  }
  ::rewinddir(dir);
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (++seen > maxEntries) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!isPictureName(name)) {
      // The run writes each picture under a hidden name first; a leftover one is no picture.
      if (name[0] != '.')
        std::fprintf(stderr, "extramenu-host: %s is no screenshot's name; not copied\n",
                     printable(name).c_str());
      continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  // Plain string order, so "10-a.png" is copied before "2-a.png".
  std::sort(names.begin(), names.end());

  int copied = 0;
  for (const auto& name : names) {
    std::string why;
    if (copyOne(name, why)) {
      ++copied;
    } else {
      std::fprintf(stderr, "extramenu-host: the screenshot %s is not copied to %s: %s\n",
                   printable(name).c_str(), printable(m_target).c_str(), why.c_str());
    }
  }
  return copied;
}

}  // namespace host
