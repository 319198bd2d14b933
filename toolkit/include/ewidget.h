// The widget tree: every window, label, button and list box is an eWidget.
#pragma once

#include <vector>

#include "estring.h"
#include "signals.h"

class gPainter;  // the toolkit's drawing context; the stand-in draws outside the widgets

// The remote control's keys as the toolkit delivers them.
enum eRCKey {
  rcUp,
  rcDown,
  rcLeft,
  rcRight,
  rcPageUp,
  rcPageDown,
  rcOk,
  rcExit,
  rcRed,
  rcGreen,
  rcYellow,
  rcBlue,
  rc0,
  rc1,
  rc2,
  rc3,
  rc4,
  rc5,
  rc6,
  rc7,
  rc8,
  rc9,
};

// One event delivered to a widget.
struct eWidgetEvent {
  enum type { keyDown, keyUp, gotFocus, lostFocus, willShow, willHide };
  type kind;
  int key;  // an eRCKey for keyDown and keyUp
};

class eWidget : public SigC::Object {
 public:
  // The results of a modal loop ended by accept, reject, or the exit key.
  enum { resultAccept = 0, resultReject = 1, resultExit = -1 };

  // A widget made with new and a parent belongs to that parent and is destroyed with it.
  explicit eWidget(eWidget* parent = nullptr, int takefocus = 0, const char* name = nullptr);
  ~eWidget() override;
  eWidget(const eWidget&) = delete;
  eWidget& operator=(const eWidget&) = delete;

  // Hooks, in the toolkit's order.
  virtual void willShow();
  virtual void willHide();
  virtual void setPalette();
  virtual int eventFilter(const eWidgetEvent& event);
  virtual void keyDown(int rc);
  virtual void keyUp(int rc);
  virtual void gotFocus();
  virtual void lostFocus();
  virtual void recalcClientRect();
  // Handles one event; returns 1 when it was used, 0 to pass it on.
  virtual int eventHandler(const eWidgetEvent& event);
  virtual void redrawWidget(gPainter* target, const eRect& area);
  virtual void eraseBackground(gPainter* target, const eRect& area);
  virtual int setProperty(const eString& prop, const eString& value);

  // Runs the modal loop until close, accept, reject or the exit key ends it; loops nest.
  int exec();
  // Ends this widget's modal loop with result.
  void close(int result);
  void accept();  // close(resultAccept)
  void reject();  // close(resultReject)
  // True while exec runs on this widget.
  bool inLoop() const { return m_loopDepth > 0; }

  void show();
  void hide();
  bool isVisible() const { return m_visible; }

  // A child's place within its parent's client area, in toolkit units.
  void move(const ePoint& pos);
  void resize(const eSize& size);
  // A window's client area on the screen, in toolkit units.
  void cmove(const ePoint& pos);
  void cresize(const eSize& size);

  const ePoint& getPosition() const { return m_position; }
  const eSize& getSize() const { return m_size; }
  // The client area: for a window as set by cmove and cresize, else the widget's own place.
  eRect getClientRect() const { return clientrect; }

  // A window's title, a label's or button's text.
  void setText(const eString& text);
  // The same, taking text over without a copy.
  void setText(eString&& text);
  const eString& getText() const { return m_text; }

  // The child (or deeper descendant) that gets the keys; null for none.
  void setFocus(eWidget* child);
  eWidget* getFocus() const { return m_focus; }
  // The focus, or where none was set the first visible child that takes it.
  eWidget* getEffectiveFocus() const;
  bool takesFocus() const { return m_takefocus != 0; }

  // The colour key ("red", "green", "yellow", "blue") that presses this widget.
  void setShortcut(const eString& colour) { m_shortcut = colour; }
  const eString& getShortcut() const { return m_shortcut; }

  // The name given at construction; hasName() is false for none.
  const eString& getName() const { return m_name; }
  bool hasName() const { return m_hasName; }

  eWidget* getParent() const { return m_parent; }
  // The children, in creation order.
  const std::vector<eWidget*>& getChildren() const { return m_children; }

 protected:
  // The client rectangle; its height is the client height the screens lay out by.
  eRect clientrect;

 private:
  friend class eWindow;
  void removeChild(eWidget* child);

  eWidget* m_parent = nullptr;
  std::vector<eWidget*> m_children;
  eWidget* m_focus = nullptr;
  int m_takefocus = 0;
  eString m_name;
  bool m_hasName = false;
  eString m_text;
  eString m_shortcut;
  ePoint m_position;
  eSize m_size;
  bool m_visible = false;
  bool m_dying = false;
  int m_loopDepth = 0;
  bool m_closed = false;
  int m_result = 0;
  // The height of the decoration above the client area (a window's title bar), toolkit units.
  int m_clientTop = 0;
};
