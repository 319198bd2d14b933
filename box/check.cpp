// extramenu-boxcheck: checks what `scripts/box test` brought back from the box. Every run's dump
// (DIR/NAME.jsonl) is compared with the box's own files as they were taken just before it
// (DIR/box/), each screen's texts computed here from those files by the screen's rule:
//
//   extramenu-boxcheck DIR GERMAN_PO
//
// One line per check ("ok" or "FAIL" and why), then "N passed, N failed"; status 0 when all
// passed, 1 otherwise, 2 for bad arguments.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Prints each check as it is made and counts it, so the summary and the exit status come from the
// same two counters. A run with no check at all would count as passed.
class Report {
 public:
  // The why text is printed on failure alone, so callers can build it unconditionally from
  // whatever values they have at hand.
  void check(bool ok, const std::string& what, const std::string& why = "") {
    if (ok) {
      ++m_passed;
      std::cout << "ok   " << what << '\n';
    } else {
      ++m_failed;
      std::cout << "FAIL " << what << (why.empty() ? "" : ": " + why) << '\n';
    }
  }
  int finish() const {
    std::cout << m_passed << " passed, " << m_failed << " failed\n";
    return m_failed == 0 ? 0 : 1;
  }

 private:
  int m_passed = 0;
  int m_failed = 0;
};

// Gives no value when the file can't be opened; an empty file gives an empty string, so the two
// cases stay apart. Binary mode keeps the bytes as they are, which the size check of the scan log
// relies on.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of text, each with its line end (the last one may lack it).
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The end is moved one past the newline so that the line end stays with its line. Without a
    // newline it becomes the text's size, which also ends the loop. An empty text gives no lines,
    // so no element of the result is ever empty.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The whitespace-separated words of text, at most limit of them.
std::vector<std::string> wordsOf(const std::string& text, std::size_t limit) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (words.size() < limit && in >> word) words.push_back(word);
  return words;
}

// text padded with blanks on the right to width characters, as "%-Ns\n" prints it.
std::string padded(const std::string& text, std::size_t width) {
  // The comparison comes before the subtraction because the sizes are unsigned and would wrap
  // around. A text longer than width is kept whole: padded("MemFree:", 11) adds three blanks,
  // while a name of 15 characters gets none.
  return text + std::string(text.size() < width ? width - text.size() : 0, ' ') + "\n";
}

// What a shown text looks like in a failure line: escaped and cut.
std::string shown(const std::string& text) {
  std::string s = json(text).dump();
  return s.size() > 160 ? s.substr(0, 160) + "..." : s;
}

// --- dumps ----------------------------------------------------------------------------------

struct Dump {
  // The events in file order, one per line. If readable is false, the events read before the bad
  // line are still here.
  std::vector<json> events;
  bool readable = false;
};

Dump readDump(const std::string& path) {
  Dump dump;
  std::ifstream in(path);
  if (!in) return dump;
  dump.readable = true;
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, a bad line comes back as a discarded value instead of a throw.
    // An empty line is no JSON either, so it ends the reading as well.
    json event = json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      dump.readable = false;
      break;
    }
    dump.events.push_back(std::move(event));
  }
  return dump;
}

// The pointers lead into dump.events, so the Dump must outlive them and must not change meanwhile;
// that is why the callers keep it in a named variable. Each event has to be a JSON object, since
// value() throws on other types, and a wait event must have a "window".
std::vector<const json*> waits(const Dump& dump) {
  std::vector<const json*> windows;
  for (const json& e : dump.events)
    if (e.value("event", "") == "wait") windows.push_back(&e.at("window"));
  return windows;
}

// The earliest wait event with that window type, or nullptr if there was none. Callers have to
// test for null before they look into the window.
const json* firstWindow(const Dump& dump, const std::string& type) {
  for (const json* w : waits(dump))
    if (w->value("type", "") == type) return w;
  return nullptr;
}

// Looks at the window's direct children and keeps their order, which lets the checks address
// labels by index. A child without a text still takes its place as an empty string.
std::vector<std::string> childTexts(const json& window, const std::string& type) {
  std::vector<std::string> texts;
  for (const json& child : window.at("children"))
    if (child.value("type", "") == type) texts.push_back(child.value("text", ""));
  return texts;
}

// Joins the entries of all children that have a list, in order, without a mark of where one list
// ends.
std::vector<std::string> entryTexts(const json& window) {
  std::vector<std::string> texts;
  for (const json& child : window.at("children"))
    if (child.contains("entries"))
      for (const json& entry : child.at("entries")) texts.push_back(entry.value("text", ""));
  return texts;
}

// The text must match in full; a debug line that merely contains it does not count.
bool hasDebug(const Dump& dump, const std::string& text) {
  return std::any_of(dump.events.begin(), dump.events.end(), [&](const json& e) {
    return e.value("event", "") == "debug" && e.value("text", "") == text;
  });
}

// The return has to be the last event, so a dump that was cut off midway, or is empty, fails.
bool returned(const Dump& dump) {
  return !dump.events.empty() && dump.events.back().value("event", "") == "return";
}

// --- the screens' rules -----------------------------------------------------------------------

// What one line read with a size limit gives, from pos (moved past it): up to limit bytes, or
// up to and with the first newline among them.
std::string nextChunk(const std::string& text, std::size_t& pos, std::size_t limit) {
  // pos + limit is cut to the text's size, so the last chunk may be short. With limit 29, a line
  // of exactly 29 characters before its newline fills one chunk, and the lone newline becomes the
  // next chunk.
  std::size_t end = std::min(text.size(), pos + limit);
  const std::size_t newline = text.find('\n', pos);
  if (newline != std::string::npos && newline < end) end = newline + 1;
  std::string chunk = text.substr(pos, end - pos);
  pos = end;
  return chunk;
}

// Memory info: the file read in chunks of at most 29 characters (a line end ends one), each
// scanned as "%s %d kB" into fields that keep their content; the first eight chunks are never
// shown, every later one is a row of the name and the value.
struct MemRow {
  std::string name;
  long long value;
};

// The name and the value live outside the loop because a chunk that lacks one of them repeats the
// previous one. A chunk holding a lone newline therefore still counts and still gives a row, equal
// to the row before it.
std::vector<MemRow> memoryRows(const std::string& text) {
  std::vector<MemRow> rows;
  std::string name;
  long long value = 0;
  int chunks = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string chunk = nextChunk(text, pos, 29);
    std::istringstream in(chunk);
    std::string word;
    if (in >> word) {
      name = word;
      // The number is read into its own variable because a failed extraction stores 0 in its
      // target, which would wipe the value to be carried over.
      long long number = 0;
      if (in >> number) value = number;
    }
    if (chunks >= 8) rows.push_back({name, value});
    ++chunks;
  }
  return rows;
}

// Partitions: a line "mtdN: SIZE ERASESIZE NAME..." after the file's header; the name's first
// three words.
struct Partition {
  // The defaults are what a line that doesn't scan leaves behind, so such a line still gives a
  // row, with number 0.
  int number = 0;
  unsigned size = 0;
  unsigned erasesize = 0;
  std::vector<std::string> words;
};

std::vector<Partition> partitions(const std::string& text) {
  std::vector<Partition> rows;
  std::vector<std::string> lines = linesOf(text);
  // Starts at 1 to pass over the header line. An empty text has no lines and gives no partitions.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    Partition p;
    int consumed = 0;
    // The %n stores how far the scan got and isn't counted in the result, hence 3 for four
    // targets. For "mtd1: 00400000 00020000 "kernel"" the number is 1, the sizes are read as
    // hexadecimal, consumed is 23, and the words are taken from the rest of the line.
    if (std::sscanf(lines[i].c_str(), "mtd%d: %x %x%n", &p.number, &p.size, &p.erasesize,
                    &consumed) == 3)
      p.words = wordsOf(lines[i].substr(static_cast<std::size_t>(consumed)), 3);
    // Fills up with empty words, so that words[0] to words[2] can be read whatever the name's
    // length.
    p.words.resize(3);
    rows.push_back(p);
  }
  return rows;
}

// The mount table of df -h: six words a line after the header line, every word whole.
std::vector<std::vector<std::string>> mounts(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines = linesOf(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> words = wordsOf(lines[i], 6);
    // Short lines are filled up with empty words, since mountDetails and the comparison of rows
    // index all six without a test.
    words.resize(6);
    rows.push_back(words);
  }
  return rows;
}

std::string mountDetails(const std::vector<std::string>& w) {
  // The five minimum widths add up to 72, the separators and the newline to 8, and the terminator
  // is 1, so 81 bytes are enough for short words. Longer words are covered by the sum of their
  // sizes. Word 0 is left out because the file system stands in a column of its own.
  std::vector<char> buf(w[1].size() + w[2].size() + w[3].size() + w[4].size() + w[5].size() + 128);
  std::snprintf(buf.data(), buf.size(), "%-6s  %-6s  %-6s  %-4s %-50s\n", w[1].c_str(),
                w[2].c_str(), w[3].c_str(), w[4].c_str(), w[5].c_str());
  return buf.data();
}

// Scan log: lines read 1022 characters at most, numbered from 0; a line holding "start at"
// shows positions 1 to 46 and 46 to 91 in two rows of its number.
std::vector<std::string> scanRows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t pos = 0;
  int n = 0;
  while (pos < text.size()) {
    // The number counts chunks, not lines of the file: a line longer than 1022 bytes takes several
    // numbers.
    std::string line = nextChunk(text, pos, 1022);
    std::string number = std::to_string(n) + " ";
    if (line.find("start at") != std::string::npos) {
      // Position 46 appears in both rows. A line of 100 bytes with number 3 gives "3 " and
      // positions 1 to 46, then "3 " and positions 46 to 91; position 0 and those from 92 on are
      // dropped. The size tests keep substr from throwing on a short line, which then shows the
      // bare number.
      rows.push_back(number + (line.size() > 1 ? line.substr(1, 46) : ""));
      rows.push_back(number + (line.size() > 46 ? line.substr(46, 46) : ""));
    } else {
      rows.push_back(number + line);
    }
    ++n;
  }
  return rows;
}

// The msgid to msgstr pairs of a .po file (single and continued strings, the usual escapes).
std::map<std::string, std::string> catalogue(const std::string& text) {
  std::map<std::string, std::string> entries;
  std::string id, str, *current = nullptr;
  // Stores the finished pair and starts a new one. The entry with the empty msgid, which is the
  // .po header, is not stored, and a repeated msgid keeps its last msgstr.
  auto flush = [&] {
    if (!id.empty()) entries[id] = str;
    id.clear();
    str.clear();
    current = nullptr;
  };
  for (std::string line : linesOf(text)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::size_t quote = line.find('"');
    if (line.rfind("msgid ", 0) == 0) {
      flush();
      current = &id;
    } else if (line.rfind("msgstr ", 0) == 0) {
      current = &str;
    } else if (line.empty() || line[0] != '"') {
      // Comments, blank lines and other keywords are passed over. What remains below is a line
      // with msgid, msgstr or a continued string starting with a quote.
      continue;
    }
    if (current == nullptr || quote == std::string::npos) continue;
    // A quoted .po string is read as a JSON string, which resolves escapes such as \n and \".
    // Parts are appended, so msgid "" followed by "delete " and "log" gives "delete log".
    json parsed = json::parse(line.substr(quote), nullptr, false);
    if (parsed.is_string()) *current += parsed.get<std::string>();
  }
  // The last pair has no msgid after it to store it, so it is stored here.
  flush();
  return entries;
}

// --- the checks -------------------------------------------------------------------------------

class BoxCheck {
 public:
  BoxCheck(std::string dir, std::map<std::string, std::string> german)
      : m_dir(std::move(dir)), m_german(std::move(german)) {}

  // The groups share nothing but the report and load their own files, so their order decides just
  // the order of the output lines.
  int run() {
    runs();
    memoryInfo();
    systemInfo();
    processKill();
    scanLog();
    german();
    creatorNotice();
    return m_report.finish();
  }

 private:
  // A missing file is a failed check of its own, and the caller goes on with an empty text. A file
  // that is there adds no output line.
  std::string boxFile(const std::string& name) {
    std::optional<std::string> text = readFile(m_dir + "/box/" + name);
    if (!text) m_report.check(false, "box/" + name, "missing");
    return text.value_or("");
  }

  // Adds one check per call, so a dump used by several groups is reported by each. The dump is
  // returned even when the check fails, and the callers then test for the windows they need.
  Dump dump(const std::string& name) {
    Dump d = readDump(m_dir + "/" + name + ".jsonl");
    m_report.check(d.readable && returned(d), name + ".jsonl: JSON Lines ending with the return",
                   d.readable ? "no return event" : "missing or not JSON");
    return d;
  }

  void runs() {
    std::istringstream in(boxFile("runs"));
    std::string name;
    int status = 0;
    double start = 0;
    double end = 0;
    int count = 0;
    // Reading stops at the first record that lacks one of its four fields or has the wrong kind of
    // value; the count below then shows that runs are missing.
    while (in >> name >> status >> start >> end) {
      ++count;
      char took[32];
      std::snprintf(took, sizeof took, "%.2f s", end - start);
      m_report.check(status == 0, "run " + name + ": status 0 (" + took + ")",
                     "status " + std::to_string(status));
    }
    m_report.check(count >= 6, "every run reported", std::to_string(count) + " of 6");
  }

  void memoryInfo() {
    const std::string before = boxFile("proc-meminfo");
    const std::string after = boxFile("proc-meminfo-after");
    m_report.check(before.rfind("MemTotal:", 0) == 0, "box/proc-meminfo is a kernel's",
                   shown(before.substr(0, 40)));
    Dump d = dump("meminfo");
    const json* w = firstWindow(d, "eMemInfoDialog");
    m_report.check(w != nullptr, "meminfo: the memory info screen was shown");
    if (w == nullptr) return;
    std::vector<std::string> labels = childTexts(*w, "eLabel");
    // The texts are addressed as labels[0] and labels[1] from here on, so another count has to end
    // the group.
    if (labels.size() != 2) {
      m_report.check(false, "meminfo: two columns", std::to_string(labels.size()) + " labels");
      return;
    }
    std::vector<MemRow> rowsBefore = memoryRows(before);
    std::vector<MemRow> rowsAfter = memoryRows(after);
    std::string names;
    // The expected column is built from the reading before the run; the names are padded to 11
    // characters and longer ones push past that.
    for (const MemRow& row : rowsBefore) names += padded(row.name, 11);
    m_report.check(labels[0] == names,
                   "meminfo: the names column is the box's counters past the first eight chunks (" +
                       std::to_string(rowsBefore.size()) + " rows)",
                   shown(labels[0]) + " instead of " + shown(names));

    // The kernel's counters move between the two readings around the run; those that are
    // fixed for a boot must be exact, the others within the two readings and 8 MiB, and the
    // memory committed within 32 MiB: it counts what the running host program has reserved.
    static const std::set<std::string> fixed = {
        "MemTotal:",     "SwapTotal:",    "SwapFree:",   "HighTotal:",
        "LowTotal:",     "VmallocTotal:", "CmaTotal:",   "HugePages_Total:",
        "Hugepagesize:", "Hugetlb:",      "CommitLimit:"};
    std::vector<std::string> values = linesOf(labels[1]);
    // All three lists are indexed together in the loop below, so they must have the same length
    // before it starts.
    bool sameCount = values.size() == rowsBefore.size() && rowsAfter.size() == rowsBefore.size();
    m_report.check(
        sameCount, "meminfo: a value for every name",
        std::to_string(values.size()) + " values, " + std::to_string(rowsBefore.size()) + " names");
    if (!sameCount) return;
    int exact = 0;
    std::string wrong;
    for (std::size_t i = 0; i < values.size(); ++i) {
      long long shownValue = 0;
      char unit[8] = "";
      // The width 7 leaves room for the terminator in unit. The screen writes "KB" where the
      // kernel's file has "kB", and a value without its line end counts as wrong.
      bool parsed = std::sscanf(values[i].c_str(), "%lld %7s", &shownValue, unit) == 2 &&
                    std::string(unit) == "KB" && values[i].back() == '\n';
      long long low = std::min(rowsBefore[i].value, rowsAfter[i].value);
      long long high = std::max(rowsBefore[i].value, rowsAfter[i].value);
      bool isFixed = fixed.count(rowsBefore[i].name) != 0;
      // The slack is in kB: 32768 is 32 MiB and 8192 is 8 MiB. If a moving counter reads 50000
      // before and 48000 after, anything from 39808 to 58192 passes.
      long long slack = isFixed ? 0 : rowsBefore[i].name == "Committed_AS:" ? 32768 : 8192;
      if (isFixed) ++exact;
      if (!parsed || shownValue < low - slack || shownValue > high + slack)
        wrong += " " + rowsBefore[i].name + shown(values[i]) +
                 " (box: " + std::to_string(rowsBefore[i].value) + ".." +
                 std::to_string(rowsAfter[i].value) + ")";
    }
    m_report.check(wrong.empty(),
                   "meminfo: every value is the box's in kB as \"%d KB\" (" +
                       std::to_string(exact) + " fixed ones exact)",
                   wrong);
  }

  void systemInfo() {
    const std::string mtd = boxFile("proc-mtd");
    Dump d = dump("sysinf");
    const json* w = firstWindow(d, "eSysInfDialog");
    m_report.check(w != nullptr, "sysinf: the system info screen was shown");
    if (w == nullptr) return;
    std::vector<std::string> labels = childTexts(*w, "eLabel");
    // Labels 1 to 4 are the partition columns, 5 is the mounts heading, 6 the file systems and 7
    // their details. Label 0 is not compared, but it has to be there for the indexes to fit.
    if (labels.size() != 8) {
      m_report.check(false, "sysinf: eight labels", std::to_string(labels.size()));
      return;
    }
    // Each column of the table is one label with a line per partition, so the four expected texts
    // start with their heading and grow together.
    std::string number = "dev:\n", size = "size\n", erase = "erasesize\n", name = "name\n";
    std::vector<Partition> table = partitions(mtd);
    for (const Partition& p : table) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "mtd%d:\n", p.number);
      number += buf;
      std::snprintf(buf, sizeof buf, "%08x\n", p.size);
      size += buf;
      std::snprintf(buf, sizeof buf, "%08x\n", p.erasesize);
      erase += buf;
      // Missing words leave their blanks behind: a name of one word is expected with two blanks
      // after it.
      name += p.words[0] + " " + p.words[1] + " " + p.words[2] + "\n";
    }
    m_report.check(
        table.size() >= 4 && labels[1] == number && labels[2] == size && labels[3] == erase &&
            labels[4] == name,
        "sysinf: every partition of the box's /proc/mtd (" + std::to_string(table.size()) + ")",
        shown(labels[1] + labels[2] + labels[3] + labels[4]) + " instead of " +
            shown(number + size + erase + name));

    // df -h as the box printed it just before and just after the run: each row of the screen
    // must be that row of one of the two.
    std::vector<std::vector<std::string>> before = mounts(boxFile("df-h"));
    std::vector<std::vector<std::string>> after = mounts(boxFile("df-h-after"));
    std::vector<std::string> fs = linesOf(labels[6]);
    std::vector<std::string> details = linesOf(labels[7]);
    // The screen's columns have a heading line that mounts() leaves out, hence the 1 added here
    // and the i + 1 below. These counts also guard the indexing of all four lists.
    bool counts = fs.size() == before.size() + 1 && details.size() == fs.size() &&
                  after.size() == before.size();
    m_report.check(
        counts && labels[5] == "Mounts:\n\n",
        "sysinf: a row for each of the box's " + std::to_string(before.size()) + " file systems",
        std::to_string(fs.size()) + " rows");
    if (!counts) return;
    std::string wrong;
    for (std::size_t i = 0; i < before.size(); ++i) {
      bool match = false;
      // Both columns of a row must come from the same reading; a mix of the name from one and the
      // numbers from the other doesn't match.
      for (const auto* rows : {&before, &after}) {
        const std::vector<std::string>& r = (*rows)[i];
        match = match || (fs[i + 1] == padded(r[0], 35) && details[i + 1] == mountDetails(r));
      }
      if (!match) wrong += " " + shown(fs[i + 1] + details[i + 1]);
    }
    m_report.check(wrong.empty() && fs[0] == padded("Filesystem", 35),
                   "sysinf: every df -h row as the box printed it", wrong);
    std::string types;
    for (const std::string& line : linesOf(boxFile("proc-mounts"))) {
      std::vector<std::string> w3 = wordsOf(line, 3);
      // The third word of a line in /proc/mounts is the file system type. Each one is stored with
      // a blank before it, so the search below can't match the tail of a longer type.
      if (w3.size() == 3) types += " " + w3[2];
    }
    for (const char* type : {"jffs2", "squashfs", "ubifs"})
      m_report.check(types.find(std::string(" ") + type) != std::string::npos,
                     std::string("the box has mounted ") + type, types);
  }

  void processKill() {
    // The pid as text, since it is also put into the messages to compare; it is empty if the file
    // is missing or blank.
    const std::string victim =
        wordsOf(boxFile("victim"), 1).empty() ? std::string() : wordsOf(boxFile("victim"), 1)[0];
    std::vector<std::string> ps = linesOf(boxFile("ps"));
    Dump d = dump("ps-kill");
    const json* w = firstWindow(d, "ePsDialog");
    m_report.check(w != nullptr && !ps.empty(), "ps-kill: the process list was shown");
    if (w == nullptr || ps.empty()) return;
    std::vector<std::string> header = childTexts(*w, "eLabel");
    m_report.check(header.size() == 1 && header[0] == ps[0],
                   "ps-kill: the header is BusyBox's " + shown(ps[0]),
                   header.empty() ? "none" : shown(header[0]));

    // The box's processes that were there before the run are rows as ps printed them (a
    // kernel worker's name shows its current work, and one may have ended meanwhile).
    std::map<long, std::string> boxRows;
    // atol skips the blanks before the pid and stops after it, so the whole row can be passed. Row
    // 0 is the header.
    for (std::size_t i = 1; i < ps.size(); ++i) boxRows[std::atol(ps[i].c_str())] = ps[i];
    long victimPid = std::atol(victim.c_str());
    std::string wrong;
    std::set<long> listed;
    for (const std::string& row : entryTexts(*w)) {
      long pid = std::atol(row.c_str());
      listed.insert(pid);
      // Pids normally rise, so a process with a higher pid than the victim's was started later and
      // need not be in the box's earlier list.
      if (pid > victimPid) continue;
      auto it = boxRows.find(pid);
      bool kernelWorker = row.find("[kworker/") != std::string::npos;
      // A kernel worker may differ in its text, but its pid still has to be in the box's list.
      if (it == boxRows.end() || (it->second != row && !kernelWorker)) wrong += " " + shown(row);
    }
    // The other direction: a process of the box that the screen left out. Rows with " [" are
    // exempt, which is how ps shows kernel threads.
    for (const auto& [pid, row] : boxRows)
      if (pid <= victimPid && listed.count(pid) == 0 && row.find(" [") == std::string::npos)
        wrong += " missing " + shown(row);
    // atol gives 0 for an empty victim, and the first test then fails the check, although the
    // loops above skipped the rows with real pids.
    m_report.check(victimPid > 0 && boxRows.count(victimPid) != 0 && wrong.empty(),
                   "ps-kill: the rows are the box's ps (" + std::to_string(boxRows.size()) +
                       " processes), the one started for it among them",
                   wrong);

    const json* box = firstWindow(d, "eMessageBox");
    m_report.check(box != nullptr && box->value("text", "") == "Kill " + victim + " pid?" &&
                       box->value("caption", "") == "kill pid",
                   "ps-kill: the confirmation names pid " + victim,
                   box ? shown(box->value("text", "")) : "no message box");
    m_report.check(hasDebug(d, "-----kill pid  - " + victim + "-----"),
                   "ps-kill: the log line of the kill of " + victim);
    // A missing file gives an empty list, which is not equal to the one word "gone", so it fails
    // here too.
    m_report.check(wordsOf(boxFile("victim-after"), 1) == std::vector<std::string>{"gone"},
                   "ps-kill: /proc/" + victim + " is gone afterwards");
  }

  void scanLog() {
    const std::string log = boxFile("scaning.log");
    Dump d = dump("scanlog-delete");
    const json* w = firstWindow(d, "eScanLogDialog");
    m_report.check(w != nullptr, "scanlog-delete: the scan log screen was shown");
    if (w == nullptr) return;
    std::vector<std::string> expected = scanRows(log);
    std::vector<std::string> rows = entryTexts(*w);
    // The log must not be empty, or a screen without rows would pass. The two counts in the
    // message can differ because a "start at" line gives two rows.
    m_report.check(
        !log.empty() && rows == expected,
        "scanlog-delete: the rows of the box's /var/scaning.log (" +
            std::to_string(expected.size()) + " rows of " + std::to_string(linesOf(log).size()) +
            " lines)",
        std::to_string(rows.size()) + " rows, the first " + shown(rows.empty() ? "" : rows[0]));
    std::vector<std::string> status = childTexts(*w, "eLabel");
    std::string size = "size of /var/scaning.log : " + std::to_string(log.size()) + " bytes";
    m_report.check(status.size() == 1 && status[0] == size, "scanlog-delete: " + shown(size),
                   status.empty() ? "no label" : shown(status[0]));
    const json* box = firstWindow(d, "eMessageBox");
    m_report.check(box != nullptr && box->value("text", "") == "Delete /var/scaning.log ?" &&
                       box->value("caption", "") == "Warning",
                   "scanlog-delete: the question before the deletion",
                   box ? shown(box->value("text", "")) : "no message box");
    m_report.check(wordsOf(boxFile("scaning.log-after"), 1) == std::vector<std::string>{"gone"},
                   "scanlog-delete: /var/scaning.log is gone from UBIFS afterwards");
  }

  void german() {
    // The meminfo run supplies the English menu, whose texts serve as the msgids for looking up
    // the German ones.
    Dump english = dump("meminfo");
    Dump d = dump("scanlog-de");
    const json* menuEn = firstWindow(english, "eExtraMenu");
    const json* menuDe = firstWindow(d, "eExtraMenu");
    const json* screen = firstWindow(d, "eScanLogDialog");
    m_report.check(menuEn != nullptr && menuDe != nullptr && screen != nullptr,
                   "scanlog-de: the menu and the scan log were shown");
    if (menuEn == nullptr || menuDe == nullptr || screen == nullptr) return;
    // Gives an empty string for a text without a translation. The checks below therefore ask for a
    // non-empty result first, so that a missing translation can't match an empty text on the
    // screen.
    auto german = [&](const std::string& text) {
      auto it = m_german.find(text);
      return it == m_german.end() ? std::string() : it->second;
    };
    std::string title = german(menuEn->value("text", ""));
    m_report.check(
        !title.empty() && title != menuEn->value("text", "") && menuDe->value("text", "") == title,
        "scanlog-de: the menu's title in German, " + shown(title),
        shown(menuDe->value("text", "")));
    std::vector<std::string> en = entryTexts(*menuEn);
    std::vector<std::string> de = entryTexts(*menuDe);
    bool entries = en.size() == de.size() && !en.empty();
    // Stops at the first entry that differs. The equal sizes tested above make de[i] valid for
    // each i.
    for (std::size_t i = 0; entries && i < en.size(); ++i)
      entries = !german(en[i]).empty() && de[i] == german(en[i]);
    m_report.check(entries, "scanlog-de: the menu's entries in German");
    std::vector<std::string> button = childTexts(*screen, "eButton");
    m_report.check(
        button.size() == 1 && !german("delete log").empty() && button[0] == german("delete log"),
        "scanlog-de: the red button reads " + shown(german("delete log")),
        button.empty() ? "no button" : shown(button[0]));
  }

  void creatorNotice() {
    auto creator = [](const std::string& version) {
      for (const std::string& line : linesOf(version))
        if (line.rfind("creator=", 0) == 0) {
          // Skips the 8 characters of "creator=" and drops the line end, since the value is put
          // inside brackets in the expected notice.
          std::string value = line.substr(8);
          if (!value.empty() && value.back() == '\n') value.pop_back();
          return value;
        }
      return std::string();
    };
    const std::string ours = creator(boxFile("version"));
    const std::string other = creator(boxFile("version-other-maker"));
    Dump meminfo = dump("meminfo");
    std::vector<const json*> first = waits(meminfo);
    // The very first wait has to be the menu; a notice shown before it would take that place.
    m_report.check(!ours.empty() && !first.empty() && first[0]->value("type", "") == "eExtraMenu",
                   "the box's own /.version (creator " + shown(ours) + "): the menu at once");
    Dump d = dump("notice");
    std::vector<const json*> notice = waits(d);
    // The notice names the creator from the box's own file, not the one from the other maker's
    // file.
    std::string text = "Creator this plugin [" + ours + "]";
    bool shownNotice = !notice.empty() && notice[0]->value("type", "") == "eMessageBox" &&
                       notice[0]->value("text", "") == text;
    // The two creators must differ, otherwise the run would not have tested another maker's file
    // at all.
    m_report.check(!other.empty() && other != ours && shownNotice,
                   "another maker's /.version (creator " + shown(other) + "): " + shown(text),
                   notice.empty() ? "no wait" : shown(notice[0]->value("text", "")));
    m_report.check(firstWindow(d, "eExtraMenu") != nullptr,
                   "another maker's /.version: the menu after the notice");
  }

  std::string m_dir;
  // German texts by their msgid, as catalogue() built them.
  std::map<std::string, std::string> m_german;
  Report m_report;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: extramenu-boxcheck DIR GERMAN_PO\n";
    return 2;
  }
  // The catalogue is read before any check, so an unreadable one ends with status 2 and no check
  // lines. A wrong DIR is not caught here; it shows up as failed checks and status 1.
  std::optional<std::string> po = readFile(argv[2]);
  if (!po) {
    std::cerr << "extramenu-boxcheck: cannot read " << argv[2] << '\n';
    return 2;
  }
  return BoxCheck(argv[1], catalogue(*po)).run();
}
