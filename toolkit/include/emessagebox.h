// Message boxes: a text, a caption and buttons.
#pragma once

#include <vector>

#include "ewindow.h"

class eMessageBox : public eWindow {
 public:
  // The flags: which buttons the box has (each exec result is the button's value) and its
  // icon.
  enum {
    btOK = 1,
    btCancel = 2,
    btYes = 4,
    btNo = 8,
    iconInfo = 16,
    iconWarning = 32,
    iconQuestion = 64,
    iconError = 128,
  };

  // The box starts on the button whose value is def (else its first); exec gives the value
  // of the button chosen with ok, or resultExit (-1) for the exit key.
  eMessageBox(const eString& message, const eString& caption, int flags = btOK, int def = btOK,
              int extraflags = 0);
  ~eMessageBox() override;

  // left and right move between the buttons, ok chooses, exit gives -1.
  int eventHandler(const eWidgetEvent& event) override;

  const eString& getMessage() const { return m_message; }
  const eString& getCaption() const { return m_caption; }
  int getFlags() const { return m_flags; }
  int getDefault() const { return m_default; }
  // The value of the current button, or 0 for a box without buttons.
  int getCurrentButton() const;
  // The buttons' values, left to right.
  std::vector<int> getButtons() const;

 private:
  eString m_message;
  eString m_caption;
  int m_flags;
  int m_default;
  std::vector<std::pair<int, eButton*>> m_buttons;
  std::size_t m_current = 0;
};
