// The widget tree, geometry, focus, and the modal loops with their key delivery.
#include "ewidget.h"

#include <algorithm>
#include <utility>

#include "ewindow.h"
#include "internal.h"

namespace {

// Takes w out of list, searching from the back: widgets mostly die in reverse creation order.
void eraseFromBack(std::vector<eWidget*>& list, const eWidget* w) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it == w) {
      list.erase(std::next(it).base());
      return;
    }
  }
}

bool isDescendant(const eWidget* ancestor, const eWidget* w) {
  for (const eWidget* p = w ? w->getParent() : nullptr; p; p = p->getParent()) {
    if (p == ancestor) return true;
  }
  return false;
}

// The first visible button with the colour shortcut in w's visible subtree, or null.
eButton* findShortcut(eWidget& w, const eString& colour) {
  for (eWidget* child : w.getChildren()) {
    if (!child->isVisible()) continue;
    if (auto* button = dynamic_cast<eButton*>(child)) {
      if (button->getShortcut() == colour) return button;
    }
    if (eButton* found = findShortcut(*child, colour)) return found;
  }
  return nullptr;
}

const char* colourOf(int key) {
  switch (key) {
    case rcRed:
      return "red";
    case rcGreen:
      return "green";
    case rcYellow:
      return "yellow";
    case rcBlue:
      return "blue";
    default:
      return nullptr;
  }
}

// Hands one key to window: a colour key presses its button; any other key (or a colour
// without a button) goes to the focused widget and then up through its parents to window.
// Returns whether anyone used it.
bool deliverKey(eWidget& window, int key) {
  const eWidgetEvent event{eWidgetEvent::keyDown, key};
  if (window.eventFilter(event)) return true;
  if (const char* colour = colourOf(key)) {
    if (eButton* button = findShortcut(window, colour)) {
      button->press();
      return true;
    }
  }
  eWidget* target = &window;
  while (eWidget* next = target->getEffectiveFocus()) target = next;
  // A handler that uses the key may destroy widgets on the way, so the walk stops there.
  for (eWidget* w = target; w; w = w->getParent()) {
    if (w->eventHandler(event)) return true;
    if (w == &window) break;
  }
  return false;
}

}  // namespace

eWidget::eWidget(eWidget* parent, int takefocus, const char* name)
    : m_parent(parent), m_takefocus(takefocus), m_name(name), m_hasName(name != nullptr) {
  if (m_parent) {
    // A child is shown with its window unless hidden on its own.
    m_visible = true;
    m_parent->m_children.push_back(this);
  } else {
    toolkit::detail::topLevelList().push_back(this);
  }
}

eWidget::~eWidget() {
  m_dying = true;
  m_focus = nullptr;
  // Last created first; each child takes itself out of m_children as it dies.
  while (!m_children.empty()) delete m_children.back();
  for (eWidget* p = m_parent; p; p = p->m_parent) {
    if (p->m_focus == this) p->m_focus = nullptr;
  }
  if (m_parent) {
    m_parent->removeChild(this);
  } else {
    eraseFromBack(toolkit::detail::topLevelList(), this);
  }
}

void eWidget::removeChild(eWidget* child) { eraseFromBack(m_children, child); }

void eWidget::willShow() {}
void eWidget::willHide() {}
void eWidget::setPalette() {}
int eWidget::eventFilter(const eWidgetEvent&) { return 0; }
void eWidget::keyDown(int) {}
void eWidget::keyUp(int) {}
void eWidget::gotFocus() {}
void eWidget::lostFocus() {}
void eWidget::recalcClientRect() {}

int eWidget::eventHandler(const eWidgetEvent& event) {
  switch (event.kind) {
    case eWidgetEvent::keyDown:
      keyDown(event.key);
      break;
    case eWidgetEvent::keyUp:
      keyUp(event.key);
      break;
    case eWidgetEvent::gotFocus:
      gotFocus();
      break;
    case eWidgetEvent::lostFocus:
      lostFocus();
      break;
    case eWidgetEvent::willShow:
      willShow();
      break;
    case eWidgetEvent::willHide:
      willHide();
      break;
  }
  return 0;
}

void eWidget::redrawWidget(gPainter*, const eRect&) {}
void eWidget::eraseBackground(gPainter*, const eRect&) {}
int eWidget::setProperty(const eString&, const eString&) { return 0; }

int eWidget::exec() {
  auto& stack = toolkit::detail::modalList();
  // First, so that a failed allocation leaves nothing to undo.
  stack.push_back(this);
  // Undoes the loop's marks however it ends, a key source's exception included.
  struct Frame {
    eWidget& w;
    std::vector<eWidget*>& stack;
    bool closed;
    ~Frame() {
      eraseFromBack(stack, &w);
      --w.m_loopDepth;
      w.m_closed = closed;
    }
  } frame{*this, stack, m_closed};
  ++m_loopDepth;
  m_closed = false;
  const int depth = static_cast<int>(stack.size());
  while (!m_closed) {
    toolkit::KeySource* source = toolkit::detail::keySource();
    const int key = source ? source->nextKey(*this, depth) : rcExit;
    if (m_closed) break;  // the source may close the loop itself
    const bool used = deliverKey(*this, key);
    // The exit key ends any loop that nobody else ended.
    if (!used && key == rcExit) close(resultExit);
  }
  return m_result;
}

void eWidget::close(int result) {
  m_result = result;
  if (m_loopDepth > 0) m_closed = true;
}

void eWidget::accept() { close(resultAccept); }
void eWidget::reject() { close(resultReject); }

void eWidget::show() {
  if (m_visible) return;
  m_visible = true;
  willShow();
}

void eWidget::hide() {
  if (!m_visible) return;
  m_visible = false;
  willHide();
}

void eWidget::move(const ePoint& pos) {
  m_position = pos;
  clientrect = eRect(ePoint(pos.x(), pos.y() + m_clientTop), clientrect.size());
  recalcClientRect();
}

void eWidget::resize(const eSize& size) {
  m_size = size;
  clientrect =
      eRect(clientrect.topLeft(), eSize(size.width(), std::max(0, size.height() - m_clientTop)));
  recalcClientRect();
}

void eWidget::cmove(const ePoint& pos) {
  clientrect = eRect(pos, clientrect.size());
  m_position = ePoint(pos.x(), pos.y() - m_clientTop);
  recalcClientRect();
}

void eWidget::cresize(const eSize& size) {
  clientrect = eRect(clientrect.topLeft(), size);
  m_size = eSize(size.width(), size.height() + m_clientTop);
  recalcClientRect();
}

void eWidget::setText(const eString& text) { m_text = text; }

void eWidget::setText(eString&& text) { m_text = std::move(text); }

void eWidget::setFocus(eWidget* child) {
  // Only a widget inside this one can hold its focus: its death clears the pointer.
  if (child && !isDescendant(this, child)) return;
  if (child == m_focus) return;
  eWidget* old = m_focus;
  m_focus = child;
  if (old) old->lostFocus();
  if (child) child->gotFocus();
}

eWidget* eWidget::getEffectiveFocus() const {
  if (m_focus && m_focus->isVisible()) return m_focus;
  for (eWidget* child : m_children) {
    if (child->isVisible() && child->takesFocus()) return child;
  }
  return nullptr;
}
