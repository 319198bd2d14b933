// The sandbox's files, as bubblewrap's options: the machine's system folders read-only, the
// sandbox's own /dev, /tmp and /run, the device image's paths at the device's fixed paths (or,
// without an image, the machine's own fixed paths read-only), /proc, and the host program's
// own files. Every path taken from the image is resolved inside the image, as if it were the
// root, and bound through an open descriptor: a link in the image never reaches outside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fd.h"
#include "proclinks.h"
#include "varcopy.h"

namespace host {

// Where the device image's pieces appear inside the sandbox.
constexpr char sandboxDeviceBin[] = "/run/extramenu/device-bin";
constexpr char sandboxInitScript[] = "/run/extramenu/rcS";

class SandboxFiles {
 public:
  // The sandbox for the device image folder image, or without one for the machine's own
  // fixed paths. Throws StartError when the image has a path of the wrong kind or one that
  // cannot be opened.
  explicit SandboxFiles(const std::optional<std::string>& image);

  // Shows the host's own file or folder (the program, the plug-in, the catalogues) at its
  // path, read-only; path must be absolute and canonical. Throws StartError when it lies
  // where the sandbox has folders of its own (/proc, /dev, /sys, /run, /var).
  void showHostPath(const std::string& path);

  // Runs the user's own script file before the plug-in as the image's rcS would be; throws
  // StartError when it is no regular file or the image has an rcS too.
  void useInitScript(const std::string& path);

  // bubblewrap's options for all of it.
  std::vector<std::string> options() const;
  // The descriptors that the options name (bubblewrap binds and closes them).
  std::vector<int> descriptors() const;

  // The image has a bin folder (first on PATH) and an rcS.
  bool hasDeviceBin() const { return m_deviceBin; }
  bool hasInitScript() const { return m_initScript; }
  // The one line about what the copy of the image's var left out, or "".
  const std::string& leftOut() const { return m_leftOut; }
  // The image's scan log as shown in the sandbox, and its var folder; unset, -1 without one.
  const std::optional<FileIdentity>& scanLog() const { return m_scanLog; }
  int varFolder() const { return m_var.get(); }

  // /proc is a folder of links that the run inside makes (the image needs them).
  bool procLinks() const { return m_procLinks; }

 private:
  void addSystem();
  void addImage(const std::string& image);
  void addImageProc(int root, const std::string& image);
  // Copies the image's var; false when it has none.
  bool addImageVar(int root, const std::string& image);
  void addMachinePaths();
  // Binds the open descriptor fd at dest in the sandbox, read-only.
  void bindFd(UniqueFd fd, const std::string& dest);

  std::vector<std::string> m_args;
  std::vector<std::string> m_hostArgs;
  // The image folder (for the file systems it declares) and the host's own paths.
  std::optional<std::string> m_image;
  std::vector<std::string> m_hostPaths;
  std::vector<UniqueFd> m_fds;
  bool m_procLinks = false;
  std::string m_leftOut;
  std::optional<FileIdentity> m_scanLog;
  UniqueFd m_var;
  bool m_deviceBin = false;
  bool m_initScript = false;
};

// The one line for a device image path (given as the user gave it, path canonical) that is
// no folder; for a tar archive it says how to unpack it.
std::string notAFolderText(const std::string& given, const std::string& path);

}  // namespace host
