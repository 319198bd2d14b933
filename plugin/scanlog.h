// The scan log screen: the numbered lines of the scan log, its size, and its deletion.
#pragma once

#include <toolkit.h>

#include <cstdio>
#include <functional>
#include <vector>

// The scan log's path on the device; read by the screen and deleted by it, never written.
extern const char* ff_scan;

// The size of stream's file in bytes (-1 when the position cannot be queried); the stream's
// reading position is the same afterwards.
long filesize(FILE* stream);

// What the scan log screen shows, taken once when it opens.
struct ScanLogSnapshot {
  // The list's rows in file order: "%d %s", a line's number and the line (or one of the two
  // segments of a line that holds "start at").
  std::vector<eString> rows;
  // The line below the list: the file's size in bytes, or that the file was not found.
  eString status;
};

// Takes each row as it is read, in file order; the text lasts only for the call.
using ScanLogRowSink = std::function<void(const eString& row)>;

// Reads the rows from stream until its end or a read error, handing each to addRow, and
// returns the size line (named as path); the stream stays open. The screen makes its entries
// this way, so that a long log is never held twice.
eString readScanLogRows(FILE* stream, const char* path, const ScanLogRowSink& addRow);

// The same for the log at path, with what readScanLog(path) does when it cannot be opened.
eString readScanLogRows(const char* path, const ScanLogRowSink& addRow);

// Reads the log at path into rows and the size line; a log that cannot be opened as a
// regular file gives no rows and "file \"path\" not found". Sends that line, or "close file"
// once the log is closed, to the debug log.
ScanLogSnapshot readScanLog(const char* path);

// Reads the rows from stream until its end or a read error, then its size (named as path in
// the size line); the stream stays open.
ScanLogSnapshot readScanLog(FILE* stream, const char* path);

// The "scan log" screen of the menu: the log's rows, its size, and a red "delete log" button.
class eScanLogDialog : public eWindow {
 public:
  // Builds the screen from the log as it is now.
  eScanLogDialog();
  ~eScanLogDialog() override;

  // Asks whether to delete the log; on yes deletes it and closes the screen.
  void dellog();

 private:
  eButton* deleteButton;
  eListBox<eListBoxEntryText>* listbox;
};
