// Listing a folder: the one place that reads a folder's names.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace host {

// A folder's names, "." and ".." left out, in the order the folder lists them.
struct DirListing {
  bool read = false;  // the folder could be read (errno says why not)
  std::vector<std::string> names;
  bool more = false;  // it held more names than were taken
};

// The names in the open folder dirFd (which stays the caller's, read from its start), at most
// most of them.
inline DirListing listDir(int dirFd, std::size_t most = std::numeric_limits<std::size_t>::max()) {
  DirListing listing;
  const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return listing;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int why = errno;
    ::close(copy);
    errno = why;
    return listing;
  }
  ::rewinddir(dir);
  listing.read = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (listing.names.size() == most) {
      listing.more = true;
      break;
    }
    listing.names.push_back(name);
  }
  ::closedir(dir);
  return listing;
}

// The names in the folder at path.
inline DirListing listDir(const char* path,
                          std::size_t most = std::numeric_limits<std::size_t>::max()) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirListing{};
  DirListing listing = listDir(fd, most);
  ::close(fd);
  return listing;
}

}  // namespace host
