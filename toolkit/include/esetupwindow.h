// The menu window.
#pragma once

#include "elistbox.h"

// A menu of eListBoxEntryMenu rows with the current row's help text below the list. Digits
// 1 to 9 choose that row.
class eSetupWindow : public eListBoxWindow<eListBoxEntryMenu> {
 public:
  // entries: the rows shown at once; width: the client width, in toolkit units.
  eSetupWindow(const eString& title, int entries, int width);
  ~eSetupWindow() override;
  int eventHandler(const eWidgetEvent& event) override;

 private:
  eLabel* m_help;
};
