// List boxes and their entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "ewindow.h"

class eListBoxBase;
template <class T>
class eListBox;

namespace toolkit::detail {
struct EntryFields;
class EntryStore;
}  // namespace toolkit::detail

// One row of a list box; it appends itself to its list box when built and leaves it when
// destroyed. The list box owns it.
//
// Entries are made with new and live in slabs of the list box that is being filled (the
// one built, given a new entry or given text space last); the slabs go whole with their list
// box.
// An entry that keeps to the defaults (no help text, selectable 3; a key at most) holds nothing
// of its own beyond the place of its text (and key) in its list box's text store.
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

  const eString& getHelpText() const;
  int getSelectable() const;
  // The list box that lists the entry, or null.
  eListBoxBase* getListBox() const;

  // A slab cell of the list box being filled (of a shared slab when none is, or when the
  // size is not that of its other entries).
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void operator delete(void* cell, std::size_t size) noexcept;
  static void operator delete(void* cell, std::align_val_t alignment) noexcept;

 protected:
  // The text of a text entry: where it is kept depends on the entry's other values.
  std::string_view textOf() const;
  // Keeps text, key, align and keytype; called once, by the text entry's constructor.
  void keepText(std::string_view text, void* key, int align, int keytype);
  void* keyOf() const;
  int alignOf() const;
  int keyTypeOf() const;
  // The entry's own values, made from what the list box holds for it where needed.
  toolkit::detail::EntryFields& ownFields();

 private:
  friend class eListBoxBase;
  // The constructor's work for any entry but a fresh cell of its list box with the defaults.
  void attachWithFields(eListBoxBase* listbox, const eString& helptext, int selectable);
  toolkit::detail::EntryFields* fields() const {
    return (m_ref & 1) ? reinterpret_cast<toolkit::detail::EntryFields*>(m_ref - 1) : nullptr;
  }
  // 0: no text; an even value: the reference to the text's record in the list box's text
  // store; an odd one: the entry's own EntryFields (the pointer plus one).
  std::uintptr_t m_ref = 0;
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

  // Room for at least size bytes in the list's own text store, where the text of the entry
  // made next for this list may be written: a text given to that entry's constructor where
  // it stands is kept there, not copied. Valid until the next entry is made for this list.
  char* textSpace(std::size_t size);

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
  friend class eListBoxEntry;
  // Lists a new entry from its constructor; cell: it is the cell this list handed out last.
  void attach(eListBoxEntry* entry, bool cell);
  // Takes a listed entry out; leaving: it lives on, and so takes its values with it.
  void detach(eListBoxEntry* entry, bool leaving);
  bool isListed(const eListBoxEntry* entry) const;
  // The entry at index, which is below m_count or the table's size.
  eListBoxEntry* item(std::size_t index) const;
  std::size_t slotOf(const eListBoxEntry* entry) const;
  void setSlot(eListBoxEntry* entry, std::size_t slot) const;
  // Lists the entries in the table, from where they stand in the slabs.
  void makeTable() const;
  void compact() const;
  void moveCurrent(int delta, bool paging);
  void currentChanged(bool notify);
  void showHelp();

  const eWidget* m_descr;
  // Sets the descr widget's text; empty once that widget has been destroyed.
  sigc::slot<void(const eString&)> m_descrText;
  int m_itemHeight;
  int m_flags = 0;
  // The slabs of this list's entries and the store of their texts.
  std::unique_ptr<toolkit::detail::EntryStore> m_store;
  // While true the entries are the cells of the slabs, the first m_count in order, and
  // there is no table; the first removal or an entry from elsewhere makes the table.
  mutable bool m_inCells = true;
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
  explicit eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, std::string_view text = {},
                             void* key = nullptr, int align = 0,
                             const eString& helptext = eString(), int keytype = 0);
  // The same for a C string; a null text is empty.
  eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, const char* text, void* key = nullptr,
                    int align = 0, const eString& helptext = eString(), int keytype = 0);
  ~eListBoxEntryText() override;

  // The height of one text row, in toolkit units: the skin's line height.
  static int getEntryHeight();

  bool operator<(const eListBoxEntry& other) const override;
  const eString& redraw(gPainter* target, const eRect& area, bool highlighted) override;

  // The text; it lasts as long as the entry.
  std::string_view getText() const { return textOf(); }
  void* getKey() const { return keyOf(); }
  int getAlign() const { return alignOf(); }
  int getKeyType() const { return keyTypeOf(); }

 protected:
  eListBoxEntryText(eListBoxBase* listbox, std::string_view text, void* key, int align,
                    const eString& helptext, int keytype);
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
