// The screenshots of a run in the sandbox: a private staging folder that the run inside gets
// only as an open descriptor (it has no path in the sandbox, so nothing else there can reach
// it), and the copy of its pictures into the user's folder once the run has ended.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fd.h"

namespace host {

// The largest picture copied out, in bytes (a picture of the 720 x 576 screen takes some
// tens of KiB).
constexpr std::size_t maxPictureBytes = 16u << 20;

// NNN-TYPE.png as the screenshots are named: digits, '-', then letters, digits, '.', '_'
// and '-' only.
bool isPictureName(std::string_view name);

// Makes the folder dir with the folders on its way when it is missing; throws UsageError
// when that fails.
void makeScreenshotFolder(const std::string& dir);

class ScreenshotStaging {
 public:
  // Opens the user's folder target (which must exist) and makes the staging folder; throws
  // UsageError when either fails.
  explicit ScreenshotStaging(const std::string& target);
  // Removes the staging folder with everything in it.
  ~ScreenshotStaging();
  ScreenshotStaging(const ScreenshotStaging&) = delete;
  ScreenshotStaging& operator=(const ScreenshotStaging&) = delete;

  // The staging folder (O_DIRECTORY), for the run inside.
  int fd() const { return m_staging.get(); }
  const std::string& path() const { return m_path; }

  // Copies each regular file with a picture's name of at most maxPictureBytes into the
  // user's folder (under a hidden name, then renamed; a link there is replaced, not
  // followed). Opens nothing that could block (a FIFO), follows no link; skips everything
  // else with one line on stderr. Returns the number of pictures copied.
  int deliver() const;

 private:
  bool copyOne(const std::string& name, std::string& why) const;

  std::string m_target;
  UniqueFd m_targetFd;
  std::string m_path;
  UniqueFd m_staging;
};

}  // namespace host
