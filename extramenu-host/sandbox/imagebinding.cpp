#include "imagebinding.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devicemounts.h"
#include "dirlist.h"
#include "options.h"
#include "report.h"
#include "varcopy.h"

namespace host {

namespace {

enum class Kind { file, folder };

// A path of the device image and where the sandbox shows it. The image's /proc has a
// function of its own (addImageProc).
struct ImagePath {
  const char* image;    // within the image folder
  const char* sandbox;  // in the sandbox
  Kind kind;
};
constexpr ImagePath imagePaths[] = {
    {".version", "/.version", Kind::file},
    {"bin", sandboxDeviceBin, Kind::folder},
    {"etc/init.d/rcS", sandboxInitScript, Kind::file},
};
constexpr char imageProc[] = "proc";

// The machine's folders that the sandbox shows, read-only (a link stays a link): the system's
// programs, libraries and settings. Not /sys: nothing in the sandbox reads it, and its many
// mounts (the cgroup folders) each cost bubblewrap a read of the mount table.
constexpr const char* systemFolders[] = {"usr",   "bin",   "sbin",   "lib",
                                         "lib32", "lib64", "libx32", "etc"};
// The machine's own device paths that a run without an image shows, read-only.
constexpr char machineVersion[] = "/.version";
constexpr char machineScanLog[] = "/var/scaning.log";
// Folders of the sandbox's own: the host's files cannot be shown inside them.
constexpr const char* ownTopFolders[] = {"proc", "dev", "sys", "run", "var"};
// The sizes of the sandbox's own tmpfs folders, in bytes: /dev (the few devices), /dev/shm,
// /tmp and the machine's /var without an image (read-only). /run (the device's pieces, each
// bound read-only) is a folder of the sandbox's root, which is read-only once all is in place.
constexpr char devSize[] = "65536";
constexpr char shmSize[] = "16777216";
constexpr char tmpSize[] = "67108864";
constexpr char machineVarSize[] = "65536";
// The devices of the sandbox's /dev, the machine's own (no terminal among them): the ones
// that the box's commands and shell scripts use. Each costs bubblewrap a bind and a
// read-only remount.
constexpr const char* devices[] = {"null", "zero", "urandom"};

std::string kindName(Kind kind) { return kind == Kind::file ? "a regular file" : "a folder"; }

// path resolved inside root as if root were "/": "..", absolute links and links through ".."
// stay inside it; magic links of /proc are refused. An O_PATH descriptor, or -1 with errno.
int openInRoot(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    // EAGAIN: the image changed while the path was resolved; another try.
    if (fd < 0 && errno == EAGAIN && attempt < 8) continue;
    return static_cast<int>(fd);
  }
}

// True when fd lies on procfs or sysfs.
bool onKernelFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}

bool missing(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The image's path, resolved inside it, when it exists; throws StartError when it is of
// another kind than kind or cannot be opened.
std::optional<UniqueFd> openImagePath(int root, const std::string& image, const std::string& path,
                                      Kind kind) {
  UniqueFd fd(openInRoot(root, path, O_PATH));
  if (!fd) {
    if (missing(errno)) return std::nullopt;
    if (errno == ENOSYS)
      throw StartError("this kernel cannot resolve paths inside the device image (openat2)");
    throw StartError("cannot open the device image's " + path + " (" + image + "/" + path +
                     "): " + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    throw StartError("cannot read the device image's " + path + ": " + std::strerror(errno));
  const bool fits = kind == Kind::file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
  if (!fits) {
    throw StartError("the device image's " + path + " (" + image + "/" + path + ") is not " +
                     kindName(kind));
  }
  return fd;
}

bool isNumber(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names in an open folder (closed here), sorted.
std::vector<std::string> listNames(int dirFd) {
  std::vector<std::string> names = listDir(dirFd).names;
  ::close(dirFd);
  std::sort(names.begin(), names.end());
  return names;
}

// The first component of an absolute path ("usr" for "/usr/lib/x").
std::string topFolder(const std::string& path) {
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

SandboxFiles::SandboxFiles(const std::optional<std::string>& image) : m_image(image) {
  addSystem();
  if (image) {
    addImage(*image);
  } else {
    addMachinePaths();
  }
}

void SandboxFiles::addSystem() {
  for (const char* name : systemFolders) {
    const std::string path = std::string("/") + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
      m_args.insert(m_args.end(),
                    {"--symlink", std::string(target, static_cast<std::size_t>(n)), path});
    } else if (S_ISDIR(st.st_mode)) {
      m_args.insert(m_args.end(), {"--ro-bind", path, path});
    }
  }
  // The sandbox's own, each of a bounded size: devices (a few, with no terminal of the
  // machine), a private /dev/shm and /tmp.
  m_args.insert(m_args.end(), {"--size", devSize, "--tmpfs", "/dev"});
  for (const char* name : devices) {
    const std::string path = std::string("/dev/") + name;
    m_args.insert(m_args.end(), {"--dev-bind", path, path});
  }
  m_args.insert(m_args.end(), {"--symlink", "/proc/self/fd", "/dev/fd", "--symlink",
                               "/proc/self/fd/0", "/dev/stdin", "--symlink", "/proc/self/fd/1",
                               "/dev/stdout", "--symlink", "/proc/self/fd/2", "/dev/stderr"});
  m_args.insert(m_args.end(),
                {"--size", shmSize, "--tmpfs", "/dev/shm", "--size", tmpSize, "--tmpfs", "/tmp"});
}

void SandboxFiles::bindFd(UniqueFd fd, const std::string& dest) {
  m_args.insert(m_args.end(), {"--ro-bind-fd", std::to_string(fd.get()), dest});
  m_fds.push_back(std::move(fd));
}

void SandboxFiles::addImage(const std::string& image) {
  UniqueFd root(::open(image.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    throw StartError("cannot open the device image " + image + ": " + std::strerror(errno));
  // A folder that holds none of an image's paths is most likely not an image: the run goes
  // on (a box without any of them is one), with a word about it.
  bool anyPath = UniqueFd(openInRoot(root.get(), imageProc, O_PATH)).get() >= 0;
  addImageProc(root.get(), image);
  if (addImageVar(root.get(), image)) anyPath = true;
  for (const auto& p : imagePaths) {
    auto fd = openImagePath(root.get(), image, p.image, p.kind);
    if (!fd) continue;
    anyPath = true;
    bindFd(std::move(*fd), p.sandbox);
    if (p.sandbox == std::string(sandboxDeviceBin)) m_deviceBin = true;
    if (p.sandbox == std::string(sandboxInitScript)) m_initScript = true;
  }
  if (!anyPath) {
    warn("warning: " + image +
         " does not look like a device image: it holds none of .version, var/, proc/, bin/, "
         "etc/init.d/rcS (running on it all the same)");
  }
}

void SandboxFiles::addImageProc(int root, const std::string& image) {
  struct Entry {
    std::string name;
    UniqueFd fd;
    bool kernelHasIt;  // procfs has a file or folder of the same name and kind to bind over
  };
  std::vector<Entry> entries;
  const int procFd = openInRoot(root, imageProc, O_RDONLY | O_DIRECTORY);
  if (procFd < 0 && !missing(errno))
    throw StartError("cannot open the device image's proc (" + image +
                     "/proc): " + std::strerror(errno));
  if (procFd >= 0) {
    for (const auto& name : listNames(procFd)) {
      // The sandbox's own processes stay the kernel's.
      if (isNumber(name) || name == "self" || name == "thread-self") continue;
      const std::string rel = std::string(imageProc) + "/" + name;
      UniqueFd fd(openInRoot(root, rel, O_PATH));
      if (!fd) {
        if (missing(errno)) continue;  // a dangling link: as if missing
        throw StartError("cannot open the device image's " + rel + ": " + std::strerror(errno));
      }
      // The kernel's own files (an image whose proc is the machine's /proc) are not shown.
      if (onKernelFileSystem(fd.get())) continue;
      struct stat st;
      if (::fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        throw StartError("the device image's " + rel + " (" + image + "/" + rel +
                         ") is neither a regular file nor a folder");
      }
      struct stat kernel;
      const std::string kernelPath = "/proc/" + name;
      const bool kernelHasIt =
          ::lstat(kernelPath.c_str(), &kernel) == 0 &&
          (S_ISDIR(st.st_mode) ? S_ISDIR(kernel.st_mode) : S_ISREG(kernel.st_mode));
      entries.push_back({name, std::move(fd), kernelHasIt});
    }
  }

  const bool allInKernel =
      std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.kernelHasIt; });
  if (allInKernel) {
    // The sandbox's own procfs at /proc, the image's files bound over the kernel's.
    m_args.insert(m_args.end(), {"--proc", "/proc"});
    for (auto& e : entries) bindFd(std::move(e.fd), "/proc/" + e.name);
    m_args.insert(m_args.end(), {"--remount-ro", "/proc"});
    return;
  }

  // procfs takes no new names: /proc becomes a folder of links (made by the run inside) into
  // the sandbox's procfs, mounted aside, and to the image's files that the kernel lacks.
  m_args.insert(m_args.end(), {"--proc", sandboxFreshProc});
  for (auto& e : entries) {
    const std::string at =
        std::string(e.kernelHasIt ? sandboxFreshProc : sandboxImageProc) + "/" + e.name;
    bindFd(std::move(e.fd), at);
  }
  m_args.insert(m_args.end(),
                {"--remount-ro", sandboxFreshProc, "--size", procLinksSize, "--tmpfs", "/proc"});
  m_procLinks = true;
}

bool SandboxFiles::addImageVar(int root, const std::string& image) {
  UniqueFd var(openInRoot(root, "var", O_RDONLY | O_DIRECTORY | O_NONBLOCK));
  if (!var && !missing(errno))
    throw StartError("cannot open the device image's var (" + image +
                     "/var): " + std::strerror(errno));
  VarCopy copy = copyImageVar(var.get());
  m_args.insert(m_args.end(), copy.args.begin(), copy.args.end());
  for (auto& fd : copy.fds) m_fds.push_back(std::move(fd));
  m_leftOut = leftOutLine(copy);
  m_scanLog = copy.scanLog;
  const bool hasVar = static_cast<bool>(var);
  if (m_scanLog) m_var = std::move(var);
  return hasVar;
}

void SandboxFiles::addMachinePaths() {
  m_args.insert(m_args.end(), {"--proc", "/proc", "--remount-ro", "/proc"});
  auto regularFile = [](const char* path) {
    UniqueFd fd(::open(path, O_PATH | O_CLOEXEC));
    struct stat st;
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    return fd;
  };
  if (UniqueFd version = regularFile(machineVersion)) bindFd(std::move(version), machineVersion);
  // A /var of the sandbox's own, read-only: the machine's scan log in it, and an empty /var/tmp
  // for the plug-in's temporary files. Nothing else of the machine's /var (its sockets).
  m_args.insert(m_args.end(), {"--size", machineVarSize, "--tmpfs", "/var"});
  if (UniqueFd log = regularFile(machineScanLog)) bindFd(std::move(log), machineScanLog);
  m_args.insert(m_args.end(), {"--size", tmpSize, "--tmpfs", "/var/tmp", "--remount-ro", "/var"});
}

void SandboxFiles::useInitScript(const std::string& path) {
  if (m_initScript)
    throw StartError(
        "--init-script and the device image's etc/init.d/rcS cannot be given together");
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw StartError("the init script " + path + " is not a regular file");
  bindFd(std::move(fd), sandboxInitScript);
  m_initScript = true;
}

void SandboxFiles::showHostPath(const std::string& path) {
  const std::string top = topFolder(path);
  if (path.size() < 2 || path[0] != '/' || top.empty() || top[0] == '.' ||
      std::find(std::begin(ownTopFolders), std::end(ownTopFolders), top) != std::end(ownTopFolders))
    throw StartError(path + " lies in a folder that the sandbox replaces");
  m_hostPaths.push_back(path);
  // Already there with the system's folders.
  for (const char* name : systemFolders) {
    if (top == name) return;
  }
  // Bound by a descriptor of this process's: the sandbox's own user (nobody, for root) need
  // not reach it. A path that is not there is left out.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return;
  m_hostArgs.insert(m_hostArgs.end(), {"--ro-bind-fd", std::to_string(fd.get()), path});
  m_fds.push_back(std::move(fd));
}

std::vector<std::string> SandboxFiles::options() const {
  std::vector<std::string> args = m_args;
  args.insert(args.end(), m_hostArgs.begin(), m_hostArgs.end());
  // The file systems the box mounts, once the image's own folders are in place.
  if (m_image) addDeviceMounts(*m_image, m_hostPaths, args);
  args.insert(args.end(), {"--remount-ro", "/"});
  return args;
}

std::vector<int> SandboxFiles::descriptors() const {
  std::vector<int> fds;
  for (const auto& fd : m_fds) fds.push_back(fd.get());
  return fds;
}

std::string notAFolderText(const std::string& given, const std::string& path) {
  const std::string line = "the device image " + path + " is not a folder";
  // An archive (devices/capture packs a box into one) by its name or its header: the word
  // "ustar" 257 bytes into a tar file.
  static constexpr const char* suffixes[] = {".tar",    ".tar.gz",  ".tgz",
                                             ".tar.xz", ".tar.bz2", ".tar.zst"};
  std::string folder;
  for (const char* suffix : suffixes) {
    const std::size_t n = std::strlen(suffix);
    if (given.size() > n && given.compare(given.size() - n, n, suffix) == 0)
      folder = given.substr(0, given.size() - n);
  }
  if (folder.empty()) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    char magic[5] = {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::pread(fd.get(), magic, sizeof magic, 257) != static_cast<ssize_t>(sizeof magic) ||
        std::memcmp(magic, "ustar", sizeof magic) != 0)
      return line;
    folder = given + ".image";
  }
  const auto quoted = [](const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789._/+-") == std::string::npos)
      return word;
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  return "the device image " + quoted(given) +
         " is an archive, not a folder: unpack it first, with mkdir " + quoted(folder) +
         " && tar -xf " + quoted(given) + " -C " + quoted(folder) + ", then give --device " +
         quoted(folder);
}

}  // namespace host
