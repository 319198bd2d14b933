// The memory info screen: the kernel's memory counters in a column of names and a column of
// values, read once when the screen opens.
#pragma once

#include <toolkit.h>

#include <cstdio>

// What the screen shows: two column texts with one line per shown chunk of the counters file.
struct MemInfoColumns {
  // Each shown chunk's counter name (its first word, colon included), padded to 11 characters.
  eString names;
  // Each shown chunk's value in kB as the file gives it, with the unit "KB"; never cut to 32 bits.
  eString values;
};

// Reads the counters from an open stream, in reads of at most 29 characters; the first eight
// such chunks are not shown. A read error ends the reading as the end of the stream does (a
// read interrupted by a signal is made again). A null stream gives empty columns. The stream
// is left open.
MemInfoColumns readMemInfo(std::FILE* file);
// Reads the counters from the file at path; a file that cannot be opened gives empty columns.
MemInfoColumns readMemInfo(const char* path);

// The memory info window: its title and the two columns of the counters as the kernel reports
// them when it is built. It offers nothing of its own; the window's exit key closes it.
class eMemInfoDialog : public eWindow {
 public:
  // Builds the whole screen and takes the snapshot of the counters.
  eMemInfoDialog();
  ~eMemInfoDialog() override;
};
