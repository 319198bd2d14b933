// Widgets built by hand for the tests of the scene and the pictures.
#pragma once

#include "toolkit.h"

namespace testsupport {

// A screen's window: the title bar 40 units above the client area at (x, y).
struct TestWindow : eWindow {
  TestWindow(const char* title, int x, int y, int w, int h) : eWindow(1) {
    setText(title);
    cmove(ePoint(x, y));
    cresize(eSize(w, h));
  }
};

// widget moved to (x, y) in its parent and sized w x h.
template <class W>
W* place(W* widget, int x, int y, int w, int h) {
  widget->move(ePoint(x, y));
  widget->resize(eSize(w, h));
  return widget;
}

}  // namespace testsupport
