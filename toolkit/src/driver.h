// An in-process driver for tests: queue keys, run a window's exec, look at the tree.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keyscript.h"
#include "runtime.h"

namespace toolkit {

// Thrown when the loops keep waiting after the keys have run out and exit has been fed
// maxExitWaits times (KeyScript): nothing can hang a test.
struct Stuck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// While it lives, the driver supplies the keys and collects the debug log.
class Driver : public KeySource {
 public:
  Driver();
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Queues keys by name, comma separated ("down,ok,exit"); an unknown name throws.
  Driver& keys(std::string_view script);
  Driver& key(int rc);

  // Called at every wait, before the key is taken: the waiting window and its depth.
  std::function<void(eWidget& window, int depth)> onWait;

  // Every eDebug line so far.
  std::vector<std::string> debug;
  // Every wait so far: the window's type name and depth.
  std::vector<std::pair<std::string, int>> waits;
  // Keys still queued.
  std::size_t pending() const { return m_keys.pending(); }

  int maxExitWaits = exitWaitLimit;

  int nextKey(eWidget& window, int depth) override;

 private:
  KeyScript m_keys;
  KeySource* m_previous;
  std::function<void(std::string_view)> m_previousSink;
};

// The first descendant of w (w included) whose type name is type, or null.
eWidget* findByType(eWidget& w, std::string_view type);
// Every descendant of w whose type name is type, in tree order.
std::vector<eWidget*> findAllByType(eWidget& w, std::string_view type);

}  // namespace toolkit
