// List boxes and their entries.
#include <algorithm>
#include <functional>

#include "elistbox.h"
#include "internal.h"

namespace {

const eString& noText() {
  static const eString* const empty = new eString;
  return *empty;
}

}  // namespace

// ---- eListBoxEntry --------------------------------------------------------------------

eListBoxEntry::eListBoxEntry(eListBoxBase* listbox, const eString& helptext, int selectable)
    : m_listbox(listbox), m_helptext(helptext.empty() ? eString(" ") : helptext),
      m_selectable(selectable) {
  if (m_listbox) m_listbox->append(this, false, false);
}

eListBoxEntry::~eListBoxEntry() {
  if (m_listbox) m_listbox->remove(this);
}

bool eListBoxEntry::operator<(const eListBoxEntry& other) const {
  return std::less<const eListBoxEntry*>()(this, &other);
}

const eString& eListBoxEntry::redraw(gPainter*, const eRect&, bool) { return noText(); }

// ---- eListBoxEntryText ----------------------------------------------------------------

eListBoxEntryText::eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, const eString& text,
                                     void* key, int align, const eString& helptext, int keytype)
    : eListBoxEntryText(static_cast<eListBoxBase*>(listbox), text, key, align, helptext,
                        keytype) {}

eListBoxEntryText::eListBoxEntryText(eListBoxBase* listbox, const eString& text, void* key,
                                     int align, const eString& helptext, int keytype)
    : eListBoxEntry(listbox, helptext),
      m_text(text),
      m_key(key),
      m_align(align),
      m_keytype(keytype) {}

eListBoxEntryText::~eListBoxEntryText() = default;

int eListBoxEntryText::getEntryHeight() { return toolkit::detail::fontSize(); }

bool eListBoxEntryText::operator<(const eListBoxEntry& other) const {
  if (const auto* text = dynamic_cast<const eListBoxEntryText*>(&other)) {
    return m_text < text->m_text;
  }
  return eListBoxEntry::operator<(other);
}

const eString& eListBoxEntryText::redraw(gPainter*, const eRect&, bool) { return m_text; }

// ---- eListBoxEntryMenu ----------------------------------------------------------------

eListBoxEntryMenu::eListBoxEntryMenu(eListBox<eListBoxEntryMenu>* listbox, const eString& text,
                                     const eString& helptext, int align, void* key, int keytype)
    : eListBoxEntryText(static_cast<eListBoxBase*>(listbox), text, key, align, helptext,
                        keytype) {
  // The connection ends with this entry (a trackable object).
  if (listbox) listbox->selected.connect(SigC::slot(*this, &eListBoxEntryMenu::chosen));
}

eListBoxEntryMenu::~eListBoxEntryMenu() = default;

void eListBoxEntryMenu::chosen(eListBoxEntryMenu* entry) {
  if (entry == this) selected();
}

// ---- eListBoxBase ---------------------------------------------------------------------

eListBoxBase::eListBoxBase(eWidget* parent, const eWidget* descr, int takefocus,
                           int item_height, const char* deco)
    : eDecoWidget(parent, takefocus, deco),
      m_descr(nullptr),
      m_itemHeight(item_height > 0 ? item_height : toolkit::detail::fontSize()) {
  setDescr(descr);
}

eListBoxBase::~eListBoxBase() {
  // eListBox<T> has cleared the list already; this catches other derived lists.
  clearList();
}

void eListBoxBase::setDescr(const eWidget* descr) {
  m_descr = descr;
  m_descrText = {};
  if (descr) {
    // descr is the caller's widget; the list only ever sets its text. The slot stops
    // working when descr is destroyed, so a list may outlive it.
    auto* target = const_cast<eWidget*>(descr);
    m_descrText = sigc::track_obj([target](const eString& text) { target->setText(text); },
                                  *target);
    showHelp();
  }
}

void eListBoxBase::showHelp() {
  if (m_descrText.empty()) return;
  m_descrText(m_current ? m_current->getHelpText() : eString());
}

int eListBoxBase::append(eListBoxEntry* entry, bool holdCurrent, bool /*noRedraw*/) {
  if (!entry || m_clearing) return -1;
  if (entry->m_listbox == this && entry->m_slot < m_table.size() &&
      m_table[entry->m_slot] == entry) {
    return -1;  // listed already
  }
  if (entry->m_listbox && entry->m_listbox != this) entry->m_listbox->remove(entry);
  entry->m_listbox = this;
  entry->m_slot = m_table.size();
  m_table.push_back(entry);
  ++m_count;
  if (!m_current && !holdCurrent && entry->getSelectable()) {
    // The entry may still be under construction: no signal, only the help text.
    m_current = entry;
    currentChanged(false);
  }
  return 0;
}

int eListBoxBase::remove(eListBoxEntry* entry, bool /*holdCurrent*/) {
  if (!entry || entry->m_listbox != this || m_clearing) return -1;
  const std::size_t slot = entry->m_slot;
  if (slot >= m_table.size() || m_table[slot] != entry) return -1;
  m_table[slot] = nullptr;
  ++m_holes;
  --m_count;
  entry->m_listbox = nullptr;
  if (m_current == entry) {
    // The entry after it takes its place, else the one before.
    eListBoxEntry* next = nullptr;
    for (std::size_t i = slot + 1; i < m_table.size() && !next; ++i) {
      if (m_table[i] && m_table[i]->getSelectable()) next = m_table[i];
    }
    for (std::size_t i = slot; i > 0 && !next; --i) {
      if (m_table[i - 1] && m_table[i - 1]->getSelectable()) next = m_table[i - 1];
    }
    m_current = next;
    currentChanged(true);
  }
  if (m_holes > m_table.size() / 2) compact();
  const int last = std::max(0, getCount() - 1);
  if (m_top > last) m_top = last;
  return 0;
}

void eListBoxBase::clearList() {
  if (m_clearing) return;
  m_clearing = true;
  std::vector<eListBoxEntry*> table;
  table.swap(m_table);
  m_holes = 0;
  m_count = 0;
  m_current = nullptr;
  m_top = 0;
  for (eListBoxEntry* entry : table) {
    if (!entry) continue;
    entry->m_listbox = nullptr;  // nothing left to leave
    delete entry;
  }
  m_clearing = false;
  showHelp();
}

void eListBoxBase::compact() const {
  if (m_holes == 0) return;
  std::size_t out = 0;
  for (eListBoxEntry* entry : m_table) {
    if (!entry) continue;
    entry->m_slot = out;
    m_table[out++] = entry;
  }
  m_table.resize(out);
  m_holes = 0;
}

eListBoxEntry* eListBoxBase::entryAt(int index) const {
  if (index < 0 || index >= getCount()) return nullptr;
  compact();
  return m_table[static_cast<std::size_t>(index)];
}

int eListBoxBase::getCurrentIndex() const {
  if (!m_current) return -1;
  compact();
  return static_cast<int>(m_current->m_slot);
}

void eListBoxBase::setCurrentEntry(eListBoxEntry* entry) {
  if (entry && entry->m_listbox != this) return;
  if (entry == m_current) return;
  m_current = entry;
  currentChanged(true);
}

int eListBoxBase::visibleRows() const {
  const int rows = getSize().height() / m_itemHeight;
  return rows > 0 ? rows : 1;
}

void eListBoxBase::currentChanged(bool notify) {
  const int index = getCurrentIndex();
  if (index >= 0) {
    const int rows = visibleRows();
    if (index < m_top) m_top = index;
    if (index >= m_top + rows) m_top = index - rows + 1;
  }
  showHelp();
  if (notify) SendSelChanged(m_current);
}

void eListBoxBase::moveCurrent(int delta, bool paging) {
  const int count = getCount();
  if (count == 0 || delta == 0) return;
  compact();
  const bool wrap = !paging && !(m_flags & flagNoWrap);
  const int step = delta > 0 ? 1 : -1;
  int index = getCurrentIndex();
  int found = -1;
  if (index < 0) {
    // No current entry yet: the first selectable one in that direction's start.
    for (int i = 0; i < count && found < 0; ++i) {
      const int j = step > 0 ? i : count - 1 - i;
      if (m_table[static_cast<std::size_t>(j)]->getSelectable()) found = j;
    }
  } else if (!paging) {
    for (int i = 1; i < count && found < 0; ++i) {
      int j = index + step * i;
      if (j < 0 || j >= count) {
        if (!wrap) break;
        j = (j + count) % count;
      }
      if (m_table[static_cast<std::size_t>(j)]->getSelectable()) found = j;
    }
  } else {
    // A page: as far as delta goes, stopping at the ends, on a selectable row.
    const int target = std::clamp(index + delta, 0, count - 1);
    for (int j = target; j != index && found < 0; j -= step) {
      if (m_table[static_cast<std::size_t>(j)]->getSelectable()) found = j;
    }
    if (found >= 0) {
      const int maxTop = std::max(0, count - visibleRows());
      m_top = std::clamp(m_top + (found - index), 0, maxTop);
    }
  }
  if (found < 0 || found == index) return;
  m_current = m_table[static_cast<std::size_t>(found)];
  currentChanged(true);
}

int eListBoxBase::eventHandler(const eWidgetEvent& event) {
  if (event.kind != eWidgetEvent::keyDown) return eDecoWidget::eventHandler(event);
  switch (event.key) {
    case rcUp:
    case rcDown:
      if (m_flags & flagNoUpDownMovement) break;
      moveCurrent(event.key == rcUp ? -1 : 1, false);
      return 1;
    case rcPageUp:
    case rcPageDown:
      if (m_flags & flagNoPageMovement) break;
      moveCurrent(event.key == rcPageUp ? -visibleRows() : visibleRows(), true);
      return 1;
    case rcOk:
      SendSelected(m_current);
      return 1;
    default:
      break;
  }
  return eDecoWidget::eventHandler(event);
}
