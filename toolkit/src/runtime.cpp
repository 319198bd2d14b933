// The toolkit's own interface: key source, debug sink, key names, and the tree as JSON.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "elistbox.h"
#include "emessagebox.h"
#include "eskin.h"
#include "internal.h"
#include "runtime.h"

namespace toolkit {

namespace {

KeySource* g_keySource = nullptr;

std::function<void(std::string_view)>& sinkSlot() {
  static auto* const sink = new std::function<void(std::string_view)>;
  return *sink;
}

// Key names in eRCKey order.
constexpr std::string_view kKeyNames[] = {
    "up",  "down", "left",   "right", "pageup", "pagedown", "ok", "exit",
    "red", "green", "yellow", "blue", "0",      "1",        "2",  "3",
    "4",   "5",    "6",      "7",     "8",      "9",
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeyNames / sizeof kKeyNames[0]);
static_assert(kKeyCount == rc9 + 1, "a name for every key");

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace detail {

std::vector<eWidget*>& topLevelList() {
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
  if (sink) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

int fontSize() {
  // A row is at least one unit high, whatever the skin says: layouts divide by it.
  const int size = eSkin::getActive()->queryValue("fontsize", 20);
  return size > 0 ? size : 1;
}

}  // namespace detail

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

std::vector<eWidget*> topLevels() { return detail::topLevelList(); }

std::string typeName(const eWidget& w) {
  const char* mangled = typeid(w).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

nlohmann::json describe(const eWidget& w) {
  using nlohmann::json;
  json out = json::object();
  out["type"] = typeName(w);
  out["name"] = w.hasName() ? json(w.getName()) : json(nullptr);
  out["text"] = w.getText();
  const eRect area = w.getClientRect();
  out["x"] = area.left();
  out["y"] = area.top();
  out["w"] = area.width();
  out["h"] = area.height();
  out["visible"] = w.isVisible();
  const eWidget* parent = w.getParent();
  out["focus"] = parent != nullptr && parent->getEffectiveFocus() == &w;

  if (const auto* list = dynamic_cast<const eListBoxBase*>(&w)) {
    json entries = json::array();
    const int count = list->getCount();
    for (int i = 0; i < count; ++i) {
      const eListBoxEntry* entry = list->entryAt(i);
      const auto* text = dynamic_cast<const eListBoxEntryText*>(entry);
      json row = json::object();
      row["text"] = text ? std::string(text->getText()) : std::string();
      row["help"] = entry ? std::string(entry->getHelpText()) : std::string();
      entries.push_back(std::move(row));
    }
    out["entries"] = std::move(entries);
    const int current = list->getCurrentIndex();
    out["current"] = current >= 0 ? json(current) : json(nullptr);
  }
  if (dynamic_cast<const eButton*>(&w)) {
    out["shortcut"] = w.getShortcut().empty() ? json(nullptr) : json(w.getShortcut());
  }
  if (const auto* box = dynamic_cast<const eMessageBox*>(&w)) {
    out["text"] = box->getMessage();
    out["caption"] = box->getCaption();
    out["flags"] = box->getFlags();
    out["default"] = box->getDefault();
    out["button"] = box->getCurrentButton();
  }

  json children = json::array();
  for (const eWidget* child : w.getChildren()) children.push_back(describe(*child));
  out["children"] = std::move(children);
  return out;
}

}  // namespace toolkit
