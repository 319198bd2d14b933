// The in-process test driver.
#include "driver.h"

#include <string>

namespace toolkit {

namespace {

// Walks the tree in pre-order, a widget before its children. With firstOnly, out must come in
// empty, as any entry in it ends the search.
void collect(eWidget& w, std::string_view type, std::vector<eWidget*>& out, bool firstOnly) {
  if (typeName(w) == type) {
    out.push_back(&w);
    if (firstOnly) return;
  }
  for (eWidget* child : w.getChildren()) {
    // A match deep in an earlier child's subtree shows only in out.
    if (firstOnly && !out.empty()) return;
    collect(*child, type, out, firstOnly);
  }
}

}  // namespace

Driver::Driver() : m_previous(setKeySource(this)) {
  m_previousSink = debugSink();
  setDebugSink([this](std::string_view line) { debug.emplace_back(line); });
}

// Puts back what the constructor found, so nested drivers must end in reverse order of creation.
// The sink captures this and must not outlive it.
Driver::~Driver() {
  setKeySource(m_previous);
  setDebugSink(m_previousSink);
}

Driver& Driver::keys(std::string_view script) {
  std::string bad;
  const auto parsed = parseKeys(script, &bad);
  // The script is parsed whole before anything is queued, so one bad name queues none of its keys.
  if (!parsed) throw std::invalid_argument("not a key: \"" + bad + "\"");
  m_keys.push(*parsed);
  return *this;
}

Driver& Driver::key(int rc) {
  if (keyName(rc).empty()) throw std::invalid_argument("not a key: " + std::to_string(rc));
  m_keys.push(rc);
  return *this;
}

int Driver::nextKey(eWidget& window, int depth) {
  waits.emplace_back(typeName(window), depth);
  // Runs before the key is taken, so keys queued here can serve this very wait.
  if (onWait) onWait(window, depth);
  if (const auto key = m_keys.next(maxExitWaits)) return *key;
  throw Stuck("the loops still wait after " + std::to_string(m_keys.exits()) +
              " exit keys; the last wait was on " + typeName(window));
}

eWidget* findByType(eWidget& w, std::string_view type) {
  std::vector<eWidget*> found;
  collect(w, type, found, true);
  return found.empty() ? nullptr : found.front();
}

std::vector<eWidget*> findAllByType(eWidget& w, std::string_view type) {
  std::vector<eWidget*> found;
  collect(w, type, found, false);
  return found;
}

}  // namespace toolkit
