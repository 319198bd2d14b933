// The floor of a whole run on a log: a small program that reads the file in blocks of 64 KiB and
// keeps the offset of each line's start in four bytes, as little as a list of the lines could
// hold, and prints how many lines it found. screen_bench times it beside the host program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char block[64 * 1024];
  std::vector<std::uint32_t> starts{0};
  std::uint32_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    const char* p = block;
    const char* const end = block + got;
    while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      const char* lineEnd = static_cast<const char*>(found);
      starts.push_back(offset + static_cast<std::uint32_t>(lineEnd + 1 - block));
      p = lineEnd + 1;
    }
    offset += static_cast<std::uint32_t>(got);
  }
  ::close(fd);
  std::printf("%zu lines\n", starts.size() - 1);
  return 0;
}
