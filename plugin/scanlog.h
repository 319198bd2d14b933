// The scan log screen: the numbered lines of the scan log, its size, and its deletion.
#pragma once

#include <sys/stat.h>
#include <toolkit.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <vector>

// The scan log's path on the device; read by the screen and deleted by it, never written.
extern const char* ff_scan;

// The size of stream's file in bytes (-1 when the position cannot be queried); the stream's
// reading position is the same afterwards.
long filesize(FILE* stream);

// The log file as it stood when the screen read it, so that a deletion takes that file and
// no other.
struct ScanLogFile {
  // False when the log could not be opened as a regular file (nothing was read).
  bool read = false;
  dev_t device = 0;
  ino_t inode = 0;
  // Its size in bytes and its last change, after the reading.
  off_t size = 0;
  timespec modified{};
};

// What the scan log screen shows, taken once when it opens.
struct ScanLogSnapshot {
  // The list's rows in file order: "%d %s", a line's number and the line (or one of the two
  // segments of a line that holds "start at").
  std::vector<eString> rows;
  // The line below the list: the file's size in bytes, or that the file was not found.
  eString status;
  // The file that was read (only when read from a path).
  ScanLogFile file;
};

// Where the reading step puts its rows, one at a time in file order: it writes each row at
// the room it is given, so that the row is made once, where it is kept.
class ScanLogRowSink {
 public:
  virtual ~ScanLogRowSink() = default;
  // Room for the next row: at least size bytes.
  virtual char* room(std::size_t size) = 0;
  // Takes the first length bytes written at the last room as the next row.
  virtual void add(std::size_t length) = 0;
};

// Reads the rows from stream until its end or a read error into rows, and returns the size
// line (named as path); the stream stays open.
eString readScanLogRows(FILE* stream, const char* path, ScanLogRowSink& rows);

// What reading the log at a path gives besides its rows.
struct ScanLogRead {
  eString status;
  ScanLogFile file;
};

// The same for the log at path, with what readScanLog(path) does when it cannot be opened.
ScanLogRead readScanLogRows(const char* path, ScanLogRowSink& rows);

// Reads the log at path into rows and the size line; a log that cannot be opened as a
// regular file gives no rows and "file \"path\" not found". Sends that line, or "close file"
// once the log is closed, to the debug log.
ScanLogSnapshot readScanLog(const char* path);

// Reads the rows from stream until its end or a read error, then its size (named as path in
// the size line); the stream stays open.
ScanLogSnapshot readScanLog(FILE* stream, const char* path);

// What became of a confirmed deletion of the log.
struct ScanLogDeletion {
  enum Outcome {
    deleted,    // the file shown is deleted
    gone,       // nothing stands at the path (the file shown, if any, went before)
    otherFile,  // what stands at the path is not the file shown, or nothing was shown: kept
    failed,     // the file shown could not be deleted: error says why
  };
  Outcome outcome;
  // The errno value of a failure.
  int error = 0;
};

// Deletes the log at path if it is the file shown: the same file (device and inode) as
// read, unchanged since (size and last change). Only the name is removed: never a folder.
ScanLogDeletion deleteScanLog(const char* path, const ScanLogFile& shown);

// The "scan log" screen of the menu: the log's rows, its size, and a red "delete log" button.
class eScanLogDialog : public eWindow {
 public:
  // Builds the screen from the log as it is now.
  eScanLogDialog();
  ~eScanLogDialog() override;

  // Asks whether to delete the log; on yes deletes it and closes the screen. When the log at
  // the path is not the file shown, or cannot be deleted, says so and stays open.
  void dellog();

 private:
  eButton* deleteButton;
  eListBox<eListBoxEntryText>* listbox;
  // The file the rows come from.
  ScanLogFile shownLog;
};
