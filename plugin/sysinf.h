// The system info screen: the flash partition table and the mounted file systems, each read
// once when the screen opens, closed with an OK button on the green key.
#pragma once

#include <toolkit.h>

#include <cstdio>

// The flash partition table as the screen shows it: four column texts of `lines` lines each,
// every line ending with a newline, the first line of each its header.
struct PartitionTable {
  // "dev:" and then "mtd<number>:" per row.
  eString number;
  // "size" and then the size per row, in bytes, as at least eight lower-case hex digits.
  eString size;
  // "erasesize" and then the erase block size per row, in bytes, as in `size`.
  eString erasesize;
  // "name" and then the first three words of the name per row, joined by one blank each.
  eString name;
  // Lines in each column: 1 for the header plus one per row.
  int lines = 1;
};

// Reads a partition table in the kernel's format from an open stream, in reads of at most 1023
// characters: the first read is the header and is dropped, every later one makes one row. A read
// error ends the reading as the end of the stream does, keeping the rows read so far (a read
// interrupted by a signal is made again). A null stream gives the headers only. The stream is
// left open.
PartitionTable readPartitionTable(std::FILE* file);
// Reads the partition table from the file at path; one that cannot be opened, or is not a
// regular file (a pipe, a device, a folder), gives the headers.
PartitionTable readPartitionTable(const char* path);

// The mounted file systems as the screen shows them: two column texts of `lines - 1` lines each,
// every line ending with a newline, the first line of each its header.
struct MountTable {
  // "Filesystem" and then the file system per row, each padded to 35 characters.
  eString filesystem;
  // The header and then size, used, available, use percentage and mount point per row, padded
  // to 6, 6, 6, 4 and 50 characters; no word is ever cut.
  eString details;
  // The labels' height in lines: 2 plus one per row (one more than each column holds).
  int lines = 2;
};

// Reads df's listing from an open stream, in reads of at most 1023 characters: the first read
// is the header and is dropped, every later one makes one row of up to six words. A read error
// ends the reading as the end of the stream does (a read interrupted by a signal is made
// again). A null stream gives the headers only. The stream is left open.
MountTable readMountTable(std::FILE* file);
// Runs command through the shell and reads its standard output as above; a command that cannot
// be started, fails or prints nothing gives the headers only. Nothing is written to disk.
MountTable runMountTable(const char* command);

// The system info window. The OK button (or its green key) ends the modal loop with
// eWidget::accept; the exit key ends it with eWidget::resultExit.
class eSysInfDialog : public eWindow {
 public:
  // Builds the whole screen and takes the snapshot of the partitions and the mounts.
  eSysInfDialog();
  ~eSysInfDialog() override;
  // Ends the modal loop as the OK button does.
  void exit();

 private:
  eButton* okButton;
};
