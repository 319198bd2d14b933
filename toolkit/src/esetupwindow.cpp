// The menu window: a list of menu entries over the current entry's help text.
#include "esetupwindow.h"

eSetupWindow::eSetupWindow(const eString& title, int entries, int width)
    : eListBoxWindow<eListBoxEntryMenu>(title, entries, width) {
  const int row = eListBoxEntryMenu::getEntryHeight();
  const int rows = entries > 0 ? entries : 1;
  // The list's rows, then one row of help text, each with a margin of 5 around it.
  const int helpTop = 5 + rows * row + 5;
  cresize(eSize(width, helpTop + row + 5));
  m_help = new eLabel(this);
  m_help->move(ePoint(5, helpTop));
  m_help->resize(eSize(width - 10, row));
  list.setDescr(m_help);
}

eSetupWindow::~eSetupWindow() = default;

int eSetupWindow::eventHandler(const eWidgetEvent& event) {
  if (event.kind == eWidgetEvent::keyDown && event.key >= rc1 && event.key <= rc9) {
    eListBoxEntry* entry = list.entryAt(event.key - rc1);
    if (entry && entry->getSelectable()) {
      list.setCurrentEntry(entry);
      list.SendSelected(entry);
    }
    return 1;
  }
  return eListBoxWindow<eListBoxEntryMenu>::eventHandler(event);
}
