// The toolkit's own interface: key source, debug sink, key names, its catalogue, type names.
#include "runtime.h"

#include <cxxabi.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "eskin.h"
#include "internal.h"

namespace toolkit {

namespace {

// Keeps the toolkit's process-wide state and the small services around it. The modal loops ask the
// key source for keys and treat a null one as exit, while the widget lists are filled and emptied
// by the widgets themselves. Debug lines go to a replaceable sink, key scripts are turned into key
// codes by one name table, and the toolkit's texts are looked up in its own domain.
KeySource* g_keySource = nullptr;

std::function<void(std::string_view)>& sinkSlot() {
  // Never freed, so code running during static destruction can still reach the sink.
  static auto* const sink = new std::function<void(std::string_view)>;
  return *sink;
}

// Key names in eRCKey order.
constexpr std::string_view kKeyNames[] = {
    "up",   "down", "left", "right", "pageup", "pagedown", "ok", "exit", "red", "green", "yellow",
    "blue", "0",    "1",    "2",     "3",      "4",        "5",  "6",    "7",   "8",     "9",
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeyNames / sizeof kKeyNames[0]);
// The key code is the index into the table. This catches a missing or extra name, but not two
// names swapped.
static_assert(kKeyCount == rc9 + 1, "a name for every key");

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace detail {

std::vector<eWidget*>& topLevelList() {
  // Never freed: a widget takes itself out of this list in its destructor, which may run during
  // static destruction.
  static auto* const list = new std::vector<eWidget*>;
  return *list;
}

std::vector<eWidget*>& modalList() {
  static auto* const list = new std::vector<eWidget*>;
  return *list;
}

KeySource* keySource() { return g_keySource; }

void emitDebug(std::string_view line) {
  auto& sink = sinkSlot();
  // An empty function counts as no sink, so setting one brings back stderr. Only stderr gets a
  // newline added.
  if (sink) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

const char* translate(const char* text) { return dcgettext(textDomain, text, LC_MESSAGES); }

int fontSize() {
  // A row is at least one unit high, whatever the skin says: layouts divide by it.
  const int size = eSkin::getActive()->queryValue("fontsize", 20);
  return size > 0 ? size : 1;
}

}  // namespace detail

// Stores just the pointer, so the source must outlive its use; the returned one lets a caller
// restore it.
KeySource* setKeySource(KeySource* source) {
  KeySource* previous = g_keySource;
  g_keySource = source;
  return previous;
}

void setDebugSink(std::function<void(std::string_view)> sink) { sinkSlot() = std::move(sink); }

std::function<void(std::string_view)> debugSink() { return sinkSlot(); }

std::string_view keyName(int key) {
  if (key < 0 || key >= kKeyCount) return {};
  return kKeyNames[key];
}

std::optional<int> keyFromName(std::string_view name) {
  for (int key = 0; key < kKeyCount; ++key) {
    if (kKeyNames[key] == name) return key;
  }
  return std::nullopt;
}

std::optional<std::vector<int>> parseKeys(std::string_view script, std::string* bad) {
  std::vector<int> keys;
  // A blank script is a valid, empty list. Past this point an empty name is an error, so "up,"
  // fails with bad set to an empty string.
  if (trim(script).empty()) return keys;
  while (true) {
    const std::size_t comma = script.find(',');
    const std::string_view name = trim(script.substr(0, comma));
    const auto key = keyFromName(name);
    if (!key) {
      if (bad) *bad = std::string(name);
      return std::nullopt;
    }
    keys.push_back(*key);
    if (comma == std::string_view::npos) break;
    script.remove_prefix(comma + 1);
  }
  return keys;
}

const std::vector<eWidget*>& modalStack() { return detail::modalList(); }

// A copy, so creating or destroying windows does not disturb a caller's iteration, unlike the live
// list from modalStack().
std::vector<eWidget*> topLevels() { return detail::topLevelList(); }

std::string typeName(const eWidget& w) {
  const char* mangled = typeid(w).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // The demangled name is a malloc'd buffer, hence the free deleter; on failure the mangled name
  // is returned.
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

const char* const textDomain = EXTRAMENU_TOOLKIT_TEXTDOMAIN;

void bindTextDomain(const std::string& localedir) {
  bindtextdomain(textDomain, localedir.c_str());
  // Translations must arrive as UTF-8 whatever the locale's charset, since the message box counts
  // characters on that basis.
  bind_textdomain_codeset(textDomain, "UTF-8");
}

}  // namespace toolkit
