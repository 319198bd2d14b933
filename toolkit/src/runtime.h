// The stand-in toolkit's own interface, for the host program and the tests: where keys come
// from, where the debug log goes, where its texts are translated, and the widgets' class names.
// The tree as JSON is in describe.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ewidget.h"

namespace toolkit {

// Supplies the keys for the modal loops.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Called each time a modal loop on window waits for a key (depth 1 for the outermost
  // loop); returns the next key, an eRCKey.
  virtual int nextKey(eWidget& window, int depth) = 0;
};

// Makes source the supplier of keys (null: every wait gets rcExit); returns the previous one.
KeySource* setKeySource(KeySource* source);

// Sends each eDebug line (without a line end) to sink; null restores the default, stderr.
void setDebugSink(std::function<void(std::string_view)> sink);
// The sink set last (empty while the default, stderr, is in use), to restore it later.
std::function<void(std::string_view)> debugSink();

// The key's name as the key scripts write it ("down", "ok", "red", "7"), or "" for none.
std::string_view keyName(int key);
// The key of a name, or nothing for a name that is not a key.
std::optional<int> keyFromName(std::string_view name);
// Parses a comma-separated key script; nothing when a name is not a key (bad gets it).
std::optional<std::vector<int>> parseKeys(std::string_view script, std::string* bad = nullptr);

// The windows whose modal loops run, outermost first.
const std::vector<eWidget*>& modalStack();
// Every widget without a parent, in creation order.
std::vector<eWidget*> topLevels();

// The most-derived class name of w, such as "eLabel" or "eListBox<eListBoxEntryText>".
std::string typeName(const eWidget& w);

// The text domain of the toolkit's own texts (a message box's buttons), apart from the
// plug-in's.
extern const char* const textDomain;
// Binds the toolkit's text domain to the catalogues under localedir, in UTF-8, as the host
// binds the plug-in's: until then its texts stay untranslated.
void bindTextDomain(const std::string& localedir);

}  // namespace toolkit
