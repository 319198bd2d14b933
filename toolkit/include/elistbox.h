// List boxes and their entries.
#pragma once

#include <cstddef>
#include <vector>

#include "ewindow.h"

class eListBoxBase;
template <class T>
class eListBox;

// One row of a list box; it appends itself to its list box when built and leaves it when
// destroyed. The list box owns it.
class eListBoxEntry : public SigC::Object {
 public:
  // helptext: shown while the entry is current (a blank when empty); selectable: 0 for a
  // row that the current entry skips.
  explicit eListBoxEntry(eListBoxBase* listbox, const eString& helptext = eString(),
                         int selectable = 3);
  ~eListBoxEntry() override;
  virtual bool operator<(const eListBoxEntry& other) const;
  // The text that the entry shows.
  virtual const eString& redraw(gPainter* target, const eRect& area, bool highlighted);

  const eString& getHelpText() const { return m_helptext; }
  int getSelectable() const { return m_selectable; }
  eListBoxBase* getListBox() const { return m_listbox; }

 private:
  friend class eListBoxBase;
  eListBoxBase* m_listbox;
  eString m_helptext;
  int m_selectable;
  std::size_t m_slot = 0;  // index in the list box's table
};

// The part of a list box that does not depend on its entry type.
class eListBoxBase : public eDecoWidget {
 public:
  enum {
    flagNoUpDownMovement = 1,
    flagNoPageMovement = 2,
    flagNoWrap = 4,  // up on the first entry and down on the last stay where they are
  };

  // descr: a widget that shows the current entry's help text, or null; item_height: the
  // height of one row in toolkit units.
  eListBoxBase(eWidget* parent, const eWidget* descr, int takefocus, int item_height,
               const char* deco);
  ~eListBoxBase() override;

  void setFlags(int flags) { m_flags |= flags; }
  void removeFlags(int flags) { m_flags &= ~flags; }
  int getFlags() const { return m_flags; }

  // Appends entry after the others; the first entry becomes current unless holdCurrent.
  int append(eListBoxEntry* entry, bool holdCurrent = false, bool noRedraw = false);
  // Takes entry out of the list (it is not destroyed); O(1) amortised.
  int remove(eListBoxEntry* entry, bool holdCurrent = false);
  // Destroys every entry.
  void clearList();

  // The number of entries.
  int getCount() const { return static_cast<int>(m_count); }
  // The entry at index (0 for the first), or null.
  eListBoxEntry* entryAt(int index) const;
  // The current entry, or null for an empty list.
  eListBoxEntry* getCurrentEntry() const { return m_current; }
  // The current entry's index, or -1.
  int getCurrentIndex() const;
  void setCurrentEntry(eListBoxEntry* entry);
  // The index of the first visible row.
  int getTop() const { return m_top; }
  // Rows that fit in the list box's height.
  int visibleRows() const;
  int getItemHeight() const { return m_itemHeight; }
  // The widget that shows the current entry's help text; null once it has been destroyed.
  const eWidget* getDescr() const { return m_descrText.empty() ? nullptr : m_descr; }
  // Makes descr (or null) the widget that shows the current entry's help text.
  void setDescr(const eWidget* descr);

  // Reports entry (or null) as chosen.
  virtual void SendSelected(eListBoxEntry* entry) = 0;
  // Reports entry (or null) as the new current entry.
  virtual void SendSelChanged(eListBoxEntry* entry) = 0;

  // up, down, pageup and pagedown move the current entry; ok reports it as chosen.
  int eventHandler(const eWidgetEvent& event) override;

 private:
  void compact() const;
  void moveCurrent(int delta, bool paging);
  void currentChanged(bool notify);
  void showHelp();

  const eWidget* m_descr;
  // Sets the descr widget's text; empty once that widget has been destroyed.
  sigc::slot<void(const eString&)> m_descrText;
  int m_itemHeight;
  int m_flags = 0;
  // Entries in order, with holes (null) left by removals until the next compaction.
  mutable std::vector<eListBoxEntry*> m_table;
  mutable std::size_t m_holes = 0;
  std::size_t m_count = 0;
  eListBoxEntry* m_current = nullptr;
  int m_top = 0;
  bool m_clearing = false;
};

// A list box of entries of type T.
template <class T>
class eListBox : public eListBoxBase {
 public:
  // The chosen entry, or null when the list reports a choice without one.
  SigC::Signal1<void, T*> selected;
  // The new current entry.
  SigC::Signal1<void, T*> selchanged;

  explicit eListBox(eWidget* parent, const eWidget* descr = nullptr, int takefocus = 1,
                    int item_height = 0, const char* deco = "eListBox")
      : eListBoxBase(parent, descr, takefocus, item_height, deco) {}
  ~eListBox() override { clearList(); }

  T* getCurrent() const { return static_cast<T*>(getCurrentEntry()); }
  T* at(int index) const { return static_cast<T*>(entryAt(index)); }

  void SendSelected(eListBoxEntry* entry) override { selected(static_cast<T*>(entry)); }
  void SendSelChanged(eListBoxEntry* entry) override { selchanged(static_cast<T*>(entry)); }
};

// An entry of one line of text.
class eListBoxEntryText : public eListBoxEntry {
 public:
  // key: a pointer the entry holds for its owner; the entry never reads or frees it.
  explicit eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, const eString& text = eString(),
                             void* key = nullptr, int align = 0,
                             const eString& helptext = eString(), int keytype = 0);
  ~eListBoxEntryText() override;

  // The height of one text row, in toolkit units: the skin's line height.
  static int getEntryHeight();

  bool operator<(const eListBoxEntry& other) const override;
  const eString& redraw(gPainter* target, const eRect& area, bool highlighted) override;

  const eString& getText() const { return m_text; }
  void* getKey() const { return m_key; }
  int getAlign() const { return m_align; }
  int getKeyType() const { return m_keytype; }

 protected:
  eListBoxEntryText(eListBoxBase* listbox, const eString& text, void* key, int align,
                    const eString& helptext, int keytype);

 private:
  eString m_text;
  void* m_key;
  int m_align;
  int m_keytype;
};

// A menu entry: fires its own selected signal when its list box reports it chosen.
class eListBoxEntryMenu : public eListBoxEntryText {
 public:
  eListBoxEntryMenu(eListBox<eListBoxEntryMenu>* listbox, const eString& text,
                    const eString& helptext = eString(), int align = 0, void* key = nullptr,
                    int keytype = 0);
  ~eListBoxEntryMenu() override;

  SigC::Signal0<void> selected;

 private:
  void chosen(eListBoxEntryMenu* entry);
};

// A window that holds one list box of entries of type T, filling its client area.
template <class T>
class eListBoxWindow : public eWindow {
 public:
  eListBox<T> list;

  // entries: the rows that the list shows at once; width: the client width, toolkit units.
  eListBoxWindow(const eString& title = eString(), int entries = 0, int width = 400)
      : eWindow(0), list(this, nullptr, 1, T::getEntryHeight()) {
    setText(title);
    const int rows = entries > 0 ? entries : 1;
    cresize(eSize(width, rows * T::getEntryHeight() + 10));
    list.move(ePoint(5, 5));
    list.resize(eSize(width - 10, rows * T::getEntryHeight()));
    setFocus(&list);
  }
  ~eListBoxWindow() override = default;
};
