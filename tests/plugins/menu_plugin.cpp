// A test plug-in with a menu whose entries open nested windows: a list screen with a colour
// button, and a question box. It logs what each loop returned.
#include "toolkit.h"

namespace {

// Choosing a row leaves the screen open, because chosen() only logs the row. The red button's slot
// calls accept(), which ends the exec() that TestMenu::openList is waiting in.
class ListScreen : public eWindow {
 public:
  ListScreen() : eWindow(1) {
    setText("List screen");
    cmove(ePoint(100, 100));
    cresize(eSize(400, 300));
    // Every height below is a multiple of this line height, so the parts stack without overlap: at
    // 20 the label covers 0 to 40, the list 40 to 140 and the button 160 to 180.
    const int row = eSkin::getActive()->queryValue("fontsize", 20);
    auto* label = new eLabel(this);
    // Not UTF-8: a byte that no sequence starts with.
    label->setText("first line\nbad \xff byte");
    label->move(ePoint(10, 0));
    label->resize(eSize(380, 2 * row));
    m_list = new eListBox<eListBoxEntryText>(this, nullptr, 1, eListBoxEntryText::getEntryHeight());
    m_list->move(ePoint(10, 2 * row));
    m_list->resize(eSize(380, 5 * row));
    for (int i = 1; i <= 30; ++i) {
      eString text;
      text.sprintf("row %d\n", i);
      new eListBoxEntryText(m_list, text);
    }
    m_list->selected.connect(SigC::slot(*this, &ListScreen::chosen));
    auto* button = new eButton(this);
    button->setText("close");
    button->setShortcut("red");
    button->setShortcutPixmap("red");
    button->move(ePoint(10, 8 * row));
    button->resize(eSize(120, row));
    button->pressed.connect(SigC::slot(*this, &ListScreen::closeAccepted));
    setFocus(m_list);
  }
  ~ListScreen() override = default;

 private:
  void chosen(eListBoxEntryText* entry) {
    // The std::string temporary lives until the end of the whole statement, so its c_str() stays
    // valid during the call. A null entry is logged as "nothing".
    eDebug("chosen %s", entry ? std::string(entry->getText()).c_str() : "nothing");
  }
  void closeAccepted() { accept(); }

  eListBox<eListBoxEntryText>* m_list;
};

class TestMenu : public eSetupWindow {
 public:
  TestMenu() : eSetupWindow("Test menu", 4, 400) {
    cmove(ePoint(170, 145));
    auto* listEntry = new eListBoxEntryMenu(&list, "list screen", "a list in a window");
    listEntry->selected.connect(SigC::slot(*this, &TestMenu::openList));
    auto* question = new eListBoxEntryMenu(&list, "question", "a question box");
    question->selected.connect(SigC::slot(*this, &TestMenu::ask));
  }
  ~TestMenu() override = default;

 private:
  void openList() {
    // The nested loop runs inside this slot, so the menu's own exec() goes on only after
    // screen.exec() has returned. The menu hides for that time and must be shown again, whereas
    // ask() leaves it visible under the box.
    hide();
    ListScreen screen;
    screen.show();
    const int r = screen.exec();
    screen.hide();
    show();
    eDebug("list screen returned %d", r);
  }
  void ask() {
    eMessageBox box("Really?\nSecond line", "Question", 76, 4, 0);
    box.show();
    const int r = box.exec();
    box.hide();
    eDebug("question returned %d", r);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  eDebug("fontsize %d", eSkin::getActive()->queryValue("fontsize", 20));
  // A lead byte without its continuation.
  eDebug("not UTF-8: \xc3( end");
  TestMenu menu;
  menu.show();
  const int r = menu.exec();
  menu.hide();
  eDebug("menu returned %d", r);
  // The added 100 sets the menu's result apart from a plain one: a result of 0 comes back as 100.
  return r + 100;
}
