// The file systems that a device image's box mounts, as the device sandbox shows them: an
// empty, read-only tmpfs of the size the image declares at each of the box's mount points, so that
// the box's own df (which reads the image's proc/mounts) reports the box's sizes, the same on every
// machine, instead of this machine's disks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The image's declaration: DIR/mount-sizes, one line per mount point, "MOUNTPOINT SIZE"
// (blanks between), SIZE in bytes or with the suffix K, M, G or T (powers of 1024); blank
// lines and lines starting with # are skipped.
constexpr char imageMountSizes[] = "mount-sizes";

// One declared mount as the sandbox makes it.
struct DeviceMount {
  std::string point;        // absolute, without . or .. or empty parts
  std::uint64_t bytes = 0;  // the tmpfs's size
};

// What the sandbox does with an image's declaration.
struct DeviceMountPlan {
  // The mounts to make, parents before what lies in them.
  std::vector<DeviceMount> mounts;
  // This machine's top-level folders to hide behind an empty tmpfs first (e.g. "/media"), so
  // that the box's mount points can be made in them.
  std::vector<std::string> covers;
  // One line for each declared mount that is not made, with its line number and why.
  std::vector<std::string> skipped;
};

// Plans the mounts of a declaration's text. machineTopLevel: the names in this machine's /
// (what the sandbox shows of it read-only); needed: the paths the run inside needs (the host
// program, the plug-in, the catalogue), whose top-level folders are never hidden.
//
// Mounted: "/" (the sandbox's root becomes a tmpfs of that size); points in top-level folders
// that this machine lacks; points below /var (the sandbox's own copy of the image's var, where
// the folders on the way are made); points in this machine's /media and /mnt, which are then
// hidden. Not mounted: /var itself and the scan log's path, points in the sandbox's own
// /proc, /dev and /run, in any other folder of this machine, in names starting with a dot,
// and beyond 64 mounts.
DeviceMountPlan planDeviceMounts(const std::string& text,
                                 const std::vector<std::string>& machineTopLevel,
                                 const std::vector<std::string>& needed);

// Reads image/mount-sizes (a regular file of at most 64 KiB; a link or anything else is not
// read) and adds bubblewrap's options for its mounts to args: the root's at the front, the
// others at the end, so this is called once the image's own folders are in args. Every mount
// is empty and read-only (df needs no more of it). One warning
// line on stderr for each declared mount that is not made.
void addDeviceMounts(const std::string& image, const std::vector<std::string>& needed,
                     std::vector<std::string>& args);

}  // namespace host
