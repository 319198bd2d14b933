// Windows, decorated widgets, labels and buttons.
#include "ewindow.h"

eWindow::eWindow(int takefocus) : eWidget(nullptr, takefocus) {
  m_clientTop = titleBarHeight;
  move(ePoint(0, 0));  // the title bar on the screen, the client area below it
}

eWindow::~eWindow() = default;

int eWindow::eventHandler(const eWidgetEvent& event) {
  if (event.kind == eWidgetEvent::keyDown && event.key == rcExit) {
    close(resultExit);
    return 1;
  }
  return eWidget::eventHandler(event);
}

eDecoWidget::eDecoWidget(eWidget* parent, int takefocus, const char* name)
    : eWidget(parent, takefocus, name) {}

eDecoWidget::~eDecoWidget() = default;

bool eDecoWidget::loadDeco() {
  // The stand-in draws every decoration the same way: any named one is found.
  m_decoLoaded = hasName() && !getName().empty();
  return m_decoLoaded;
}

eLabel::eLabel(eWidget* parent, int flags, int takefocus, const char* deco)
    : eDecoWidget(parent, takefocus, deco), m_flags(flags) {}

eLabel::~eLabel() = default;

eButton::eButton(eWidget* parent, eLabel* descr, int takefocus, const char* deco)
    : eLabel(parent, 0, takefocus, deco), m_descr(descr) {}

eButton::~eButton() = default;

void eButton::press() { pressed(); }

int eButton::eventHandler(const eWidgetEvent& event) {
  if (event.kind == eWidgetEvent::keyDown && event.key == rcOk) {
    press();
    return 1;
  }
  return eLabel::eventHandler(event);
}
