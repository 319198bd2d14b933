// Top-level windows and the decorated widgets inside them.
#pragma once

#include "ewidget.h"

// A top-level window with a title bar; its title is its text.
class eWindow : public eWidget {
 public:
  // The height of the title bar above the client area, in toolkit units.
  static constexpr int titleBarHeight = 40;

  explicit eWindow(int takefocus = 0);
  ~eWindow() override;
  // The exit key ends the window's loop with resultExit.
  int eventHandler(const eWidgetEvent& event) override;
};

// A widget with a decoration (its frame) loaded from the skin.
class eDecoWidget : public eWidget {
 public:
  eDecoWidget(eWidget* parent, int takefocus, const char* name);
  ~eDecoWidget() override;
  // Loads the decoration named at construction; true when it was found.
  bool loadDeco();
  bool decoLoaded() const { return m_decoLoaded; }

 private:
  bool m_decoLoaded = false;
};

// A text of one or more lines.
class eLabel : public eDecoWidget {
 public:
  explicit eLabel(eWidget* parent, int flags = 0, int takefocus = 0, const char* deco = "eLabel");
  ~eLabel() override;
  // The picture of a colour key ("red", ...) shown beside the text.
  void setShortcutPixmap(const eString& colour) { m_pixmap = colour; }
  const eString& getShortcutPixmap() const { return m_pixmap; }
  int getFlags() const { return m_flags; }

 private:
  int m_flags;
  eString m_pixmap;
};

// A button: ok while focused, or its colour key, presses it.
class eButton : public eLabel {
 public:
  explicit eButton(eWidget* parent, eLabel* descr = nullptr, int takefocus = 1,
                   const char* deco = "eButton");
  ~eButton() override;
  // Emitted on every press.
  SigC::Signal0<void> pressed;
  // Presses the button, as ok or its colour key does.
  void press();
  int eventHandler(const eWidgetEvent& event) override;
  // The label given at construction, or null.
  eLabel* getDescr() const { return m_descr; }

 private:
  eLabel* m_descr;
};
