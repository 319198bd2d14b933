// The process info screen: the processes running when it opens, one row per line of ps, and
// the kill of a chosen one after a confirmation.
#pragma once

#include <toolkit.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

// One process line of the listing.
struct PsRow {
  // The line exactly as read, its line end included; a chunk of a longer line is a line of its
  // own.
  eString text;
  // The process id at the start of the line as decimal text ("%d"). A line that begins with
  // no number, and every further chunk of a long line, keeps the pid of the line before ("0"
  // before the first; the header's number counts for nothing). Empty when that number lies
  // beyond the range of an int, which makes the row one without a usable pid.
  eString pid;
};

// What the screen shows, taken once when it opens.
struct PsListing {
  // The first line exactly as read (the column header, never a row); empty for no output.
  eString header;
  // Every further line in order.
  std::vector<PsRow> rows;
};

// Takes the rows as they are read, in order.
class PsRowSink {
 public:
  virtual ~PsRowSink() = default;
  // The next row: its text and its pid text (see PsRow), both lasting only for the call.
  virtual void add(std::string_view text, std::string_view pid) = 0;
};

// Reads the listing from stream in reads of at most 1022 characters until its end or a read
// error (a read interrupted by a signal is made again), handing each row to rows, and returns
// the header; a null stream gives no header and no rows. The stream is left open. The screen
// makes its entries this way, so that a long listing is never held twice.
eString readPsRows(std::FILE* stream, PsRowSink& rows);

// The same, into a listing.
PsListing readPsListing(std::FILE* stream);
// Reads the listing from the file at path; a file that cannot be opened as a regular file gives
// an empty listing.
PsListing readPsListing(const char* path);

// True when pid is the canonical decimal text of a process id that may be signalled: 1 to
// 2147483647. 0 and negative ids name process groups or every process, and never qualify.
bool isKillablePid(const eString& pid);

// The confirmation's question: format (the catalogue's translation of "Kill %s pid?") with pid
// in place of its one %s ("%%" gives a %). A format with any other conversion, or with no or a
// second %s, is not used; the untranslated question is.
eString killQuestion(const char* format, const eString& pid);

// The pid texts of a screen's entries whose pid is not a plain positive one (the screen keys
// those with the value itself), NUL-terminated, each at an even address, in blocks that stay
// where they are until the store goes: no allocation and no string each.
class PidTexts {
 public:
  // A lasting copy of pid.
  const char* keep(std::string_view pid);

 private:
  static constexpr std::size_t blockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  std::size_t m_used = 0;
};

// The pid text (see PsRow) that an entry of the process info screen is keyed with; empty for
// an entry without a key.
eString entryPid(const eListBoxEntryText& entry);

// The "process info" screen of the menu: the header of ps above the list of its process lines.
class ePsDialog : public eWindow {
 public:
  // Builds the whole screen and takes the snapshot of the processes.
  ePsDialog();
  ~ePsDialog() override;

  // The list's selected signal: asks whether to kill the entry's process and on yes kills it
  // with signal 9 and closes the screen; a null entry closes it without a kill. An entry
  // without a killable pid asks nothing and does nothing.
  void selectedItem(eListBoxEntryText* entry);

 private:
  // The pid texts that the entries' keys point to, where a key is not the pid itself. The
  // list, a child widget, is destroyed by the window after this member; an entry never reads
  // its key as it goes.
  PidTexts pids;
  eListBox<eListBoxEntryText>* listbox;
};
