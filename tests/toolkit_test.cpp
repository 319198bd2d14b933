// The stand-in toolkit: ownership, modal loops, keys, message boxes, strings, skin, dump.
#include "toolkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "runtime.h"
#include "testsupport.h"

namespace {

using nlohmann::json;

// A widget that counts the live instances of its kind.
struct Counted : eWidget {
  // Shared by the tests of the process, so a test sets it to 0 before it counts. Back at 0 after a
  // teardown means that as many destructors as constructors ran: a leak would leave it above 0, a
  // second destruction below.
  static inline int alive = 0;
  explicit Counted(eWidget* parent) : eWidget(parent) { ++alive; }
  ~Counted() override { --alive; }
};

// The same count for entries of a list. The text may be left out, so that a test can make rows
// from the list alone, as the one with a million entries does.
struct CountedEntry : eListBoxEntryText {
  static inline int alive = 0;
  explicit CountedEntry(eListBox<eListBoxEntryText>* list, const eString& text = eString())
      : eListBoxEntryText(list, text) {
    ++alive;
  }
  ~CountedEntry() override { --alive; }
};

// Compares addresses and does not look into w, so the ownership test can also ask about a window
// it has just deleted.
bool isTopLevel(const eWidget* w) {
  for (const eWidget* t : toolkit::topLevels()) {
    if (t == w) return true;
  }
  return false;
}

// ---- ownership and teardown -----------------------------------------------------------

TEST(ToolkitOwnership, ParentDestroysItsChildrenAndAChildDestroyedFirstLeaves) {
  // Another test may have left the count elsewhere; the sums below start from 0.
  Counted::alive = 0;
  auto* window = new eWindow(1);
  EXPECT_TRUE(isTopLevel(window));
  auto* a = new Counted(window);
  auto* b = new Counted(window);
  // It belongs to a, so it is missing from the window's own children, and deleting the window has
  // to reach two levels down to destroy it.
  new Counted(a);  // a grandchild
  auto* c = new Counted(window);
  // Children stand in the order they were made.
  ASSERT_EQ(window->getChildren(), (std::vector<eWidget*>{a, b, c}));
  EXPECT_FALSE(isTopLevel(a));

  // b gets the focus so that its deletion has a pointer to clear: a window that kept it would hand
  // out a destroyed widget.
  window->setFocus(b);
  ASSERT_EQ(window->getFocus(), b);
  delete b;
  EXPECT_EQ(window->getChildren(), (std::vector<eWidget*>{a, c}));
  EXPECT_EQ(window->getFocus(), nullptr);
  // Four were made (a, b, the grandchild and c) and b is gone.
  EXPECT_EQ(Counted::alive, 3);

  delete window;
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_FALSE(isTopLevel(window));
}

TEST(ToolkitOwnership, EntriesLeaveTheirListBoxAndDieWithIt) {
  CountedEntry::alive = 0;
  eWindow window(1);
  auto* list = new eListBox<eListBoxEntryText>(&window);
  std::vector<CountedEntry*> made;
  for (const char* text : {"a", "b", "c", "d"}) made.push_back(new CountedEntry(list, text));
  // The first entry added becomes the current one without a call for it.
  ASSERT_EQ(list->getCurrentEntry(), made[0]);

  delete made[0];  // the current entry: the next one takes its place
  delete made[2];
  // Of a, b, c and d, the rows left are b and d, and they close up to 0 and 1.
  EXPECT_EQ(list->getCount(), 2);
  EXPECT_EQ(list->at(0), made[1]);
  EXPECT_EQ(list->at(1), made[3]);
  EXPECT_EQ(list->getCurrent(), made[1]);

  list->remove(made[3]);  // out of the list, but not destroyed
  EXPECT_EQ(list->getCount(), 1);
  // From here the entry belongs to the caller, which has to delete it: the list's destructor no
  // longer reaches it, and the count at the end would stay at 1.
  EXPECT_EQ(made[3]->getListBox(), nullptr);
  delete made[3];

  new CountedEntry(list, "e");
  // b, still in the list, and e. Both die with the list.
  EXPECT_EQ(CountedEntry::alive, 2);
  delete list;
  EXPECT_EQ(CountedEntry::alive, 0);
  // A list deleted on its own also leaves its parent, which would otherwise destroy it a second
  // time.
  EXPECT_TRUE(window.getChildren().empty());
}

// Removal from the front is the costly order for a list that closes up after each one. Here
// 500,000 entries go that way, and row numbers still have to count living entries and skip the
// holes.
TEST(ToolkitOwnership, AListOfAMillionEntriesBuildsThinsAndTearsDown) {
  constexpr int kCount = 1000000;
  CountedEntry::alive = 0;
  {
    eListBoxWindow<eListBoxEntryText> window("big", 10, 400);
    std::vector<CountedEntry*> made;
    made.reserve(kCount);
    for (int i = 0; i < kCount; ++i) made.push_back(new CountedEntry(&window.list));
    ASSERT_EQ(window.list.getCount(), kCount);
    // Every other entry goes, from the front: removals leave holes until compaction.
    for (int i = 0; i < kCount; i += 2) delete made[static_cast<std::size_t>(i)];
    ASSERT_EQ(window.list.getCount(), kCount / 2);
    // Row numbers pass over the holes: row 0 is now the entry made second, and row 499,999 the one
    // made last.
    EXPECT_EQ(window.list.at(0), made[1]);
    EXPECT_EQ(window.list.at(kCount / 2 - 1), made[kCount - 1]);
    // The first deletion took the current entry, so made[1] became current; it is now row 0, and
    // the later deletions behind it do not move it.
    EXPECT_EQ(window.list.getCurrentIndex(), 0);
    // The other half is still alive here and goes with the window at the end of the block, without
    // a delete for each entry.
    EXPECT_EQ(CountedEntry::alive, kCount / 2);
  }
  EXPECT_EQ(CountedEntry::alive, 0);
}

// A long list's slabs and texts lie on huge pages, several to a mapping; a slab whose entries
// are all gone is given back alone, and the rest of the list, before and after it, goes on,
// texts longer than a slab among them.
TEST(ToolkitOwnership, ALongListGivesBackTheSlabsItEmptiesAndGoesOn) {
  constexpr int kCount = 300000;
  constexpr int kFrom = 30000;
  constexpr int kTo = 250000;
  eListBoxWindow<eListBoxEntryText> window("long", 10, 400);
  std::vector<eListBoxEntryText*> made;
  made.reserve(kCount);
  for (int i = 0; i < kCount; ++i)
    made.push_back(new eListBoxEntryText(&window.list, "row " + std::to_string(i)));
  // Whole slabs in the middle of the list empty out, and go.
  for (int i = kFrom; i < kTo; ++i) delete made[static_cast<std::size_t>(i)];
  // 300,000 - (250,000 - 30,000) = 80,000 entries stay: rows 0 to 29,999 and what was made as
  // 250,000 to 299,999.
  const int left = kCount - (kTo - kFrom);
  ASSERT_EQ(window.list.getCount(), left);
  EXPECT_EQ(window.list.at(0)->getText(), "row 0");
  EXPECT_EQ(window.list.at(kFrom - 1)->getText(), "row " + std::to_string(kFrom - 1));
  // The first row after the gap: row 30,000 now shows "row 250000".
  EXPECT_EQ(window.list.at(kFrom)->getText(), "row " + std::to_string(kTo));
  EXPECT_EQ(window.list.at(left - 1)->getText(), "row " + std::to_string(kCount - 1));
  // New entries after the gap, and every old one still where it was.
  for (int i = 0; i < 20000; ++i) new eListBoxEntryText(&window.list, "more " + std::to_string(i));
  ASSERT_EQ(window.list.getCount(), left + 20000);
  EXPECT_EQ(window.list.at(left)->getText(), "more 0");
  EXPECT_EQ(window.list.at(left + 19999)->getText(), "more 19999");
  // Texts longer than a slab, each followed by enough rows for new slabs and text room after
  // it: neither may overlap it.
  const std::string longer(300000, 'L');
  constexpr int kAfter = 30000;
  for (int i = 0; i < 3; ++i) {
    new eListBoxEntryText(&window.list, longer);
    for (int j = 0; j < kAfter; ++j)
      new eListBoxEntryText(&window.list, "after " + std::to_string(j));
  }
  // 80,000 + 20,000 + 3 * 30,001 = 190,003: each long text counts as one row in front of its
  // 30,000 followers.
  ASSERT_EQ(window.list.getCount(), left + 20000 + 3 * (1 + kAfter));
  for (int i = 0; i < 3; ++i) {
    // Where the i-th long text stands. For i = 1 that is 100,000 + 30,001 = 130,001, and its
    // followers begin one row later.
    const int at = left + 20000 + i * (1 + kAfter);
    EXPECT_EQ(window.list.at(at)->getText(), longer);
    // A sample is enough here, since an overlap would spoil a run of rows; 101 is no round number,
    // so the sample does not keep hitting the same place in a block.
    for (int j = 0; j < kAfter; j += 101)
      ASSERT_EQ(window.list.at(at + 1 + j)->getText(), "after " + std::to_string(j));
  }
  EXPECT_EQ(window.list.at(left + 19999)->getText(), "more 19999");
  // The old rows once more, now that new slabs and long texts have been made after them.
  for (int i = 0; i < left; i += 997) {
    // Turns a row of the thinned list back into the number it was made with: 29,910 stays as it
    // is, while 30,907 becomes 30,907 - 30,000 + 250,000 = 250,907.
    const int row = i < kFrom ? i : i - kFrom + kTo;
    ASSERT_EQ(window.list.at(i)->getText(), "row " + std::to_string(row)) << "at " << i;
  }
}

// The label and the list are both children of the window, and the list also keeps a pointer to the
// label. Whichever goes first, the other must not be left pointing at it.
TEST(ToolkitOwnership, AHelpLabelMayDieBeforeItsListBox) {
  eWindow window(1);
  auto* help = new eLabel(&window);
  auto* list = new eListBox<eListBoxEntryText>(&window, help);
  auto* first = new eListBoxEntryText(list, "one", nullptr, 0, "first help");
  new eListBoxEntryText(list, "two");
  // The first entry became current when it was added, and its help text went to the label at that
  // moment.
  EXPECT_EQ(help->getText(), "first help");
  EXPECT_EQ(list->getDescr(), help);
  delete help;
  // The label's end has to reach the list, which then goes on without a place for help texts.
  EXPECT_EQ(list->getDescr(), nullptr);
  list->setCurrentEntry(list->at(1));  // would write to the dead label
  delete first;
  EXPECT_EQ(list->getCount(), 1);
}

// ---- what an entry holds ---------------------------------------------------------------

// Entries of other sizes than a plain text entry: a list may hold them beside plain ones.
struct WideEntry : eListBoxEntryText {
  // The payload makes it larger than a plain entry, so a list cannot count on one size for what it
  // holds.
  WideEntry(eListBox<eListBoxEntryText>* list, const char* text) : eListBoxEntryText(list, text) {}
  char payload[40] = {};
};
// Marks the last byte of its payload, so that a test can read it back and see that the entry's
// storage reaches to its end.
struct HugeEntry : eListBoxEntryText {
  HugeEntry(eListBox<eListBoxEntryText>* list, const char* text) : eListBoxEntryText(list, text) {
    payload[sizeof payload - 1] = 'z';
  }
  char payload[300 * 1024];  // larger than a slab of entries
};
// Asks for a stricter alignment than a plain entry, which the list's storage has to honour when
// such an entry comes after others of odd sizes.
struct alignas(64) AlignedEntry : eListBoxEntryText {
  AlignedEntry(eListBox<eListBoxEntryText>* list, const char* text)
      : eListBoxEntryText(list, text) {}
};

// What a list shows of each entry.
struct Shown {
  std::string text;
  std::string help;
  void* key;
  // Keys are compared by address; what they point to is not looked at.
  bool operator==(const Shown& o) const { return text == o.text && help == o.help && key == o.key; }
};

// Reads the rows through the list's own interface and copies the texts, so the result does not
// depend on the entries. On the way it checks that each entry names this list as its owner. An
// entry without help shows as a single blank, not as an empty text.
std::vector<Shown> shown(const eListBox<eListBoxEntryText>& list) {
  std::vector<Shown> rows;
  for (int i = 0; i < list.getCount(); ++i) {
    const eListBoxEntryText* e = list.at(i);
    EXPECT_EQ(e->getListBox(), &list);
    rows.push_back({std::string(e->getText()), e->getHelpText(), e->getKey()});
  }
  return rows;
}

// Text lengths on either side of where a record's header grows: none for a text of up to
// 16383 bytes on a 64-bit system, one byte for a short text without a key, a mark and one, two
// or three bytes of length for any other.
constexpr std::size_t headerEdges[] = {0, 1, 127, 128, 253, 254, 255, 16383, 16384, 40000};

// Each case fills a fresh list in its own way and says which rows must come out. The makers are
// lambdas without captures, so that they fit a plain function pointer; that is why the keys reach
// them as arguments.
TEST(ToolkitEntries, EveryWayOfMakingAnEntryKeepsWhatItWasGiven) {
  // Only the addresses of these two serve, as keys to tell apart; their values are not read.
  int keyA = 0;
  int keyB = 0;
  using Make = void (*)(eListBox<eListBoxEntryText>*, int*, int*);
  const struct {
    const char* name;
    Make make;
    std::vector<Shown> want;
  } cases[] = {
      {"texts of every kind; a null text is empty",
       [](eListBox<eListBoxEntryText>* l, int*, int*) {
         new eListBoxEntryText(l, "literal");
         new eListBoxEntryText(l, eString("an eString"));
         // The view ends after 9 characters, in the middle of the literal: "a view of". The length
         // has to come from the view, as no NUL stands there.
         new eListBoxEntryText(l, std::string_view("a view of more", 9));
         // 9 takes in the NUL in the middle and the literal's own closing one (3 + 1 + 4 + 1).
         // Neither may cut the text short.
         new eListBoxEntryText(l, eString("NUL\0kept", 9));
         new eListBoxEntryText(l, static_cast<const char*>(nullptr));
         new eListBoxEntryText(l);
         new eListBoxEntryText(l, std::string(2000, 'x'));
       },
       {{"literal", " ", nullptr},
        {"an eString", " ", nullptr},
        {"a view of", " ", nullptr},
        {std::string("NUL\0kept", 9), " ", nullptr},
        {"", " ", nullptr},
        {"", " ", nullptr},
        {std::string(2000, 'x'), " ", nullptr}}},
      {"help texts and keys among plain entries",
       [](eListBox<eListBoxEntryText>* l, int* a, int* b) {
         new eListBoxEntryText(l, "plain");
         new eListBoxEntryText(l, "helped", nullptr, 0, "its help");
         new eListBoxEntryText(l, "keyed", a);
         new eListBoxEntryText(l, "both", b, 1, "more help", 2);
         new eListBoxEntryText(l, "plain again");
       },
       {{"plain", " ", nullptr},
        {"helped", "its help", nullptr},
        {"keyed", " ", &keyA},
        {"both", "more help", &keyB},
        {"plain again", " ", nullptr}}},
      {"texts written in the list's text space, whole or in part",
       [](eListBox<eListBoxEntryText>* l, int*, int*) {
         for (const char* text : {"first", "second", "third"}) {
           char* room = l->textSpace(64);
           std::strcpy(room, text);
           // The view begins where the room does, so the entry can take the text as it lies there.
           // 64 bytes were asked for and fewer used; the next entry must still come out right.
           new eListBoxEntryText(l, std::string_view(room, std::strlen(text)));
         }
         char* room = l->textSpace(64);
         std::strcpy(room, "xtail");
         // The view begins one byte into the room, so the x in front is not part of the text and
         // the entry reads "tail".
         new eListBoxEntryText(l, std::string_view(room + 1, 4));
         std::strcpy(l->textSpace(8), "unused");  // no entry takes it
         new eListBoxEntryText(l, "after");
       },
       {{"first", " ", nullptr},
        {"second", " ", nullptr},
        {"third", " ", nullptr},
        {"tail", " ", nullptr},
        {"after", " ", nullptr}}},
      {"texts at the lengths where a record's header grows, with and without a key, copied or "
       "written in the text space (with or without room for the key, in a room far longer)",
       [](eListBox<eListBoxEntryText>* l, int* a, int*) {
         // 8 entries for each length: a copied text without and with a key, then both again in
         // rooms of three sizes. With ten lengths that makes 80 rows.
         for (const std::size_t n : headerEdges) {
           new eListBoxEntryText(l, std::string(n, 'c'));
           new eListBoxEntryText(l, std::string(n, 'k'), a);
           // The exact size leaves no spare byte behind the text, the second leaves room for just
           // one pointer, and the third leaves far more than the text needs.
           for (const std::size_t room : {n, n + sizeof(void*), n + 300}) {
             char* at = l->textSpace(room);
             // No NUL is written after the text: the entry has to go by the view's length. For n =
             // 0 nothing is written at all.
             std::memset(at, 's', n);
             new eListBoxEntryText(l, std::string_view(at, n));
             // A room serves one entry. The one before has taken the last, so this text needs a
             // new one.
             at = l->textSpace(room);
             std::memset(at, 'q', n);
             new eListBoxEntryText(l, std::string_view(at, n), a);
           }
         }
       },
       [&keyA] {
         // Called on the spot to build the 80 rows in the order in which the maker adds them; the
         // s and q rows do not differ between the three rooms.
         std::vector<Shown> want;
         for (const std::size_t n : headerEdges) {
           want.push_back({std::string(n, 'c'), " ", nullptr});
           want.push_back({std::string(n, 'k'), " ", &keyA});
           for (int room = 0; room < 3; ++room) {
             want.push_back({std::string(n, 's'), " ", nullptr});
             want.push_back({std::string(n, 'q'), " ", &keyA});
           }
         }
         return want;
       }()},
      {"entries of other sizes and alignments between plain ones",
       [](eListBox<eListBoxEntryText>* l, int*, int*) {
         new eListBoxEntryText(l, "plain");
         new WideEntry(l, "wide");
         auto* huge = new HugeEntry(l, "huge");
         // Read back after construction: the entry got all of its storage, not just a slab's
         // worth.
         EXPECT_EQ(huge->payload[sizeof huge->payload - 1], 'z');
         auto* aligned = new AlignedEntry(l, "aligned");
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0U);
         new eListBoxEntryText(l, "plain again");
       },
       {{"plain", " ", nullptr},
        {"wide", " ", nullptr},
        {"huge", " ", nullptr},
        {"aligned", " ", nullptr},
        {"plain again", " ", nullptr}}},
      {"made while other list boxes are being filled",
       [](eListBox<eListBoxEntryText>* l, int*, int*) {
         // A second list in the same window, filled in turn with the first, so that the storage of
         // the two has a chance to get mixed up.
         auto* other = new eListBox<eListBoxEntryText>(l->getParent());
         new eListBoxEntryText(l, "one");
         new eListBoxEntryText(other, "elsewhere");
         new eListBoxEntryText(l, "two");
         // This room is held while an entry is added to the other list, and only then filled and
         // used. Text space therefore has to belong to its own list, not to whichever list was
         // used last.
         char* room = other->textSpace(16);
         new eListBoxEntryText(l, "three");
         std::strcpy(room, "late");
         new eListBoxEntryText(other, std::string_view(room, 4));
         // Destroying this list must not take anything from l, whose entries were made in between.
         delete other;
         new eListBoxEntryText(l, "four");
       },
       {{"one", " ", nullptr},
        {"two", " ", nullptr},
        {"three", " ", nullptr},
        {"four", " ", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eWindow window(1);
    auto* list = new eListBox<eListBoxEntryText>(&window);
    c.make(list, &keyA, &keyB);
    EXPECT_EQ(shown(*list), c.want);
    // Whatever kinds of entry follow, the first one made stays current.
    EXPECT_EQ(list->getCurrentIndex(), 0);
    // The dump shows the same.
    const json entries = testsupport::describe(*list)["entries"];
    ASSERT_EQ(entries.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(entries[i]["help"], c.want[i].help);
    }
  }
}

TEST(ToolkitEntries, ATextWrittenInTheTextSpaceIsKeptWhereItStands) {
  eWindow window(1);
  auto* list = new eListBox<eListBoxEntryText>(&window);
  char* room = list->textSpace(32);
  // 8 bytes and no closing NUL, as the view made next carries the length.
  std::memcpy(room, "in place", 8);
  auto* inPlace = new eListBoxEntryText(list, std::string_view(room, 8));
  // The same address, so the text was not copied. Whoever fills the text space must leave the
  // bytes alone once an entry has taken them.
  EXPECT_EQ(inPlace->getText().data(), room);
  const std::string elsewhere = "copied";
  auto* copied = new eListBoxEntryText(list, elsewhere);
  // A text from anywhere else is copied, so the caller's string may change or go afterwards.
  EXPECT_NE(copied->getText().data(), elsewhere.data());
  EXPECT_EQ(copied->getText(), "copied");
}

TEST(ToolkitEntries, OrderRedrawAndHelpOfTextEntries) {
  eWindow window(1);
  auto* help = new eLabel(&window);
  auto* list = new eListBox<eListBoxEntryText>(&window, help);
  auto* b = new eListBoxEntryText(list, "b");
  auto* a = new eListBoxEntryText(list, "a", nullptr, 0, "help of a");
  // Entries sort by their text, not by when they were made: a was added second and still comes
  // first.
  EXPECT_TRUE(*a < *b);
  EXPECT_FALSE(*b < *a);
  // A text handed out by redraw lasts as long as its entry.
  const eString& drawnB = b->redraw(nullptr, eRect(), false);
  const eString& drawnA = a->redraw(nullptr, eRect(), true);
  // Read only after the second redraw: a buffer shared between entries would show "a" here.
  EXPECT_EQ(drawnB, "b");
  EXPECT_EQ(drawnA, "a");
  EXPECT_EQ(b->getText(), "b");
  EXPECT_EQ(help->getText(), " ");  // b is current: a blank
  list->setCurrentEntry(a);
  EXPECT_EQ(help->getText(), "help of a");
}

// Deleting the current entry makes the next one current, or the one before when it was the last:
// with e current and deleted, d follows. Deleting another entry leaves the current one in place
// and sends no signal, even where its row number changes.
TEST(ToolkitEntries, DeletingAnEntryMovesTheCurrentOneAndSaysSo) {
  const struct {
    int current;
    int deleted;
    const char* nowCurrent;  // null: none
    int changes;             // selchanged signals
  } cases[] = {
      {0, 0, "b", 1}, {2, 2, "d", 1}, {4, 4, "d", 1}, {2, 0, "c", 0}, {1, 3, "b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " current, " + std::to_string(c.deleted) + " deleted");
    eWindow window(1);
    auto* list = new eListBox<eListBoxEntryText>(&window);
    for (const char* text : {"a", "b", "c", "d", "e"}) new eListBoxEntryText(list, text);
    // Set before the signal is connected, so that this change is not counted with those of the
    // deletion.
    list->setCurrentEntry(list->at(c.current));
    int changes = 0;
    list->selchanged.connect([&](eListBoxEntryText*) { ++changes; });
    delete list->at(c.deleted);
    EXPECT_EQ(list->getCount(), 4);
    EXPECT_EQ(std::string(list->getCurrent()->getText()), c.nowCurrent);
    EXPECT_EQ(changes, c.changes);
    std::string rest;
    for (int i = 0; i < list->getCount(); ++i) rest += list->at(i)->getText();
    std::string want = "abcde";
    want.erase(static_cast<std::size_t>(c.deleted), 1);
    EXPECT_EQ(rest, want);
    // Row number and entry must still agree. With c current and a deleted, the entry stays c while
    // its row goes from 2 to 1.
    EXPECT_EQ(list->at(list->getCurrentIndex()), list->getCurrent());
  }
}

TEST(ToolkitEntries, AnEntryTakenOutOrMovedOutlivesItsListBox) {
  // In a short list, and in one long enough that the entries taken out lie on its huge pages.
  for (const int before : {0, 60000}) {
    SCOPED_TRACE(before);
    int key = 0;
    eWindow window(1);
    auto* first = new eListBox<eListBoxEntryText>(&window);
    auto* second = new eListBox<eListBoxEntryText>(&window);
    for (int i = 0; i < before; ++i) new eListBoxEntryText(first, "before " + std::to_string(i));
    new eListBoxEntryText(first, "stays");
    auto* taken = new eListBoxEntryText(first, "taken out");
    auto* moved = new eListBoxEntryText(first, "moved", &key, 0, "moved help");
    new eListBoxEntryText(second, "second's own");
    // 0 for an entry that was in the list, -1 for one that is not; the second call finds it
    // already gone and changes nothing.
    EXPECT_EQ(first->remove(taken), 0);
    EXPECT_EQ(first->remove(taken), -1);
    // Taken straight from one list into the other, without a remove first. An entry stands in one
    // list at a time, so this also takes it out of the first; appending it again where it already
    // is gives -1.
    EXPECT_EQ(second->append(moved), 0);
    EXPECT_EQ(second->append(moved), -1);
    EXPECT_EQ(taken->getListBox(), nullptr);
    // The rows made before plus "stays": the entry taken out and the one moved no longer count.
    EXPECT_EQ(first->getCount(), before + 1);
    delete first;

    // Its list is gone, yet the text still has to be there: an entry outside a list must not
    // depend on storage that went with it.
    EXPECT_EQ(taken->getText(), "taken out");
    // Text, help and key all came along, and the entry stands behind the one that was already
    // there.
    EXPECT_EQ(shown(*second),
              (std::vector<Shown>{{"second's own", " ", nullptr}, {"moved", "moved help", &key}}));
    // An entry without a list can be given to one again, which owns it from then on; it becomes
    // row 2.
    EXPECT_EQ(second->append(taken), 0);
    EXPECT_EQ(std::string(second->at(2)->getText()), "taken out");
    delete moved;
    EXPECT_EQ(second->getCount(), 2);
  }
}

TEST(ToolkitEntries, TearingAListDownEndsTheConnectionsToItsEntries) {
  // Declared outside the block, so that it outlives the entries and can be sent again after they
  // are gone.
  sigc::signal<void()> ping;
  int calls = 0;
  {
    eWindow window(1);
    auto* list = new eListBox<eListBoxEntryText>(&window);
    for (int i = 0; i < 3; ++i) {
      auto* plain = new eListBoxEntryText(list, "plain");
      // The slot captures only the counter. A connection left behind would therefore show as a
      // count above 4 and not as a read of a destroyed entry.
      ping.connect(sigc::track_obj([&calls] { ++calls; }, *plain));
    }
    auto* counted = new CountedEntry(list, "counted");
    ping.connect(sigc::track_obj([&calls] { ++calls; }, *counted));
    // Three plain entries and one with a destructor of its own, which a teardown might treat
    // differently: 4 calls.
    ping();
    EXPECT_EQ(calls, 4);
  }
  ping();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(CountedEntry::alive, 0);
}

// ---- modal loops ----------------------------------------------------------------------

// A window with a button on a colour key.
struct KeyedWindow : eWindow {
  eButton* button;
  // The base window is complete before the button is made, so it can already be the button's
  // parent. The window owns the button, and the member is just a way to reach it.
  explicit KeyedWindow(const char* colour) : eWindow(1), button(new eButton(this)) {
    button->setShortcut(colour);
  }
};

// Three loops, each started from a slot that the loop outside it is running. A result has to reach
// the exec that belongs to it, and the stack has to shrink by one level at a time.
TEST(ToolkitModalLoops, NestThreeDeepAndReturnToTheRightLevel) {
  toolkit::Driver driver;
  std::vector<std::pair<std::string, std::size_t>> seen;  // window type and stack size
  driver.onWait = [&](eWidget& w, int depth) {
    // The depth told to the callback and the stack have to agree, with the waiting window on top.
    EXPECT_EQ(toolkit::modalStack().size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(toolkit::modalStack().back(), &w);
    seen.emplace_back(toolkit::typeName(w), toolkit::modalStack().size());
  };

  eSetupWindow menu("menu", 3, 300);
  auto* open = new eListBoxEntryMenu(&menu.list, "open");
  KeyedWindow second("red");
  KeyedWindow third("green");
  // 99 is no result that the loops here give, so a slot that did not run to its end would show.
  int fromSecond = 99;
  int fromThird = 99;
  open->selected.connect([&] {
    second.show();
    fromSecond = second.exec();
    second.hide();
  });
  second.button->pressed.connect([&] {
    fromThird = third.exec();
    // Ends a loop whose own slot is still running: the third window gave 0, so the second closes
    // with 10 and does not wait for another key.
    second.close(fromThird + 10);  // ends the second loop from a slot of the first
  });
  third.button->pressed.connect(SigC::slot(third, &eWidget::accept));

  // ok chooses the menu's entry and opens the second window, red opens the third, green accepts
  // the third, and exit ends the menu, which is by then the only loop left.
  driver.keys("ok,red,green,exit");
  menu.show();
  const int fromMenu = menu.exec();

  EXPECT_EQ(fromThird, eWidget::resultAccept);
  EXPECT_EQ(fromSecond, 10);
  EXPECT_EQ(fromMenu, eWidget::resultExit);
  EXPECT_TRUE(toolkit::modalStack().empty());
  EXPECT_FALSE(menu.inLoop());
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"eSetupWindow", 1},
      {"(anonymous namespace)::KeyedWindow", 2},
      {"(anonymous namespace)::KeyedWindow", 3},
      {"eSetupWindow", 1}};
  // Four waits for four keys. The second window is missing after the third, because it was closed
  // before its loop could wait again.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(driver.waits.size(), want.size());
}

// Swallows every key, so only the driver's limit can end its loop.
struct Deaf : eWindow {
  Deaf() : eWindow(1) {}
  // Returning 1 marks the event as handled and does not pass it to eWindow, so the exit key has no
  // effect either.
  int eventHandler(const eWidgetEvent&) override { return 1; }
};

TEST(ToolkitModalLoops, ExitEndsALoopAndADeafLoopStopsTheDriver) {
  {
    eWindow window(1);  // no key source: every wait gets exit
    EXPECT_EQ(window.exec(), eWidget::resultExit);
  }
  {
    toolkit::Driver driver;
    eWindow window(1);
    window.show();
    EXPECT_EQ(window.exec(), eWidget::resultExit);
    // With no script the first wait already gets exit, and that ends the loop.
    EXPECT_EQ(driver.waits.size(), 1U);
  }
  // The deaf window's loop runs inside a menu entry's slot: the driver's exception leaves
  // both loops and the signal.
  toolkit::Driver driver;
  // A low limit keeps the test short; it bounds how long the driver goes on sending exit to a loop
  // that will not end.
  driver.maxExitWaits = 5;
  {
    eSetupWindow menu("menu", 2, 200);
    auto* entry = new eListBoxEntryMenu(&menu.list, "deaf");
    Deaf deaf;
    entry->selected.connect([&] { deaf.exec(); });
    driver.keys("ok");
    EXPECT_THROW(menu.exec(), toolkit::Stuck);
    // The exception passed through both loops, and each had to take back its own state on the way
    // out, or the window would still count as running.
    EXPECT_FALSE(deaf.inLoop());
    EXPECT_FALSE(menu.inLoop());
  }
  // One wait of the menu, which took the ok, and six of the deaf window, one more than the limit
  // of 5.
  EXPECT_EQ(driver.waits.size(), 7U);
  EXPECT_TRUE(toolkit::modalStack().empty());
}

TEST(ToolkitModalLoops, AcceptAndRejectGiveTheirResults) {
  for (const auto& [end, want] : std::vector<std::pair<void (eWidget::*)(), int>>{
           {&eWidget::accept, 0}, {&eWidget::reject, 1}}) {
    toolkit::Driver driver;
    eWindow window(1);
    // The loop is ended from inside the wait, before a key has been handled. end is captured by a
    // copy of its own, as C++17 does not let a lambda capture a structured binding directly.
    driver.onWait = [&, end = end](eWidget& w, int) { (w.*end)(); };
    EXPECT_EQ(window.exec(), want);
    EXPECT_EQ(driver.waits.size(), 1U);
  }
}

// ---- keys -----------------------------------------------------------------------------

TEST(ToolkitKeys, MoveTheCurrentEntryOfTheFocusedList) {
  // Five entries, three rows in view.
  const struct {
    const char* keys;
    int flags;
    int current;
    // The first row in view moves just as far as it must: the third down reaches row 3 and brings
    // the top to 1. It stops at 2, where the last three of the five rows fill the view.
    int top;
    int changes;  // selchanged signals
  } cases[] = {
      {"down,down", 0, 2, 0, 2},
      {"down,down,down", 0, 3, 1, 3},
      {"up", 0, 4, 2, 1},  // wraps round to the last
      {"up", eListBoxBase::flagNoWrap, 0, 0, 0},
      {"down,down,down,down,down", 0, 0, 0, 5},
      {"down,down,down,down,down", eListBoxBase::flagNoWrap, 4, 2, 4},
      {"pagedown", 0, 3, 2, 1},
      {"pagedown,pagedown", 0, 4, 2, 2},
      {"pagedown,pageup", 0, 0, 0, 2},
      {"pageup", 0, 0, 0, 0},
      {"left,right,red,5", 0, 0, 0, 0},  // not the list's keys
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    toolkit::Driver driver;
    eWindow window(1);
    auto* list = new eListBox<eListBoxEntryText>(&window, nullptr, 1, 20);
    // Three rows of 20 pixels. The height decides how far a page moves and when the view scrolls.
    list->resize(eSize(300, 3 * 20));
    list->setFlags(c.flags);
    for (const char* text : {"a", "b", "c", "d", "e"}) new eListBoxEntryText(list, text);
    int changes = 0;
    eListBoxEntryText* reported = nullptr;
    // Connected once the rows are in, so the count holds the moves made by the keys and nothing
    // from the filling.
    list->selchanged.connect([&](eListBoxEntryText* e) {
      ++changes;
      reported = e;
    });
    eListBoxEntryText* chosen = nullptr;
    list->selected.connect([&](eListBoxEntryText* e) { chosen = e; });
    // ok comes after the keys under test and reports the entry they led to; exit then ends the
    // loop.
    driver.keys(c.keys).keys("ok,exit");
    EXPECT_EQ(window.exec(), eWidget::resultExit);
    EXPECT_EQ(list->getCurrentIndex(), c.current);
    EXPECT_EQ(list->getTop(), c.top);
    EXPECT_EQ(chosen, list->at(c.current));
    // A key that moves nothing sends no signal. Five downs without wrapping give 4 changes, as the
    // last finds the list at its end; with wrapping they give 5 and lead back to row 0.
    EXPECT_EQ(changes, c.changes);
    if (c.changes > 0) {
      EXPECT_EQ(reported, list->getCurrent());
    }
  }
}

TEST(ToolkitKeys, OkOnAnEmptyListReportsNoEntry) {
  toolkit::Driver driver;
  eWindow window(1);
  auto* list = new eListBox<eListBoxEntryText>(&window);
  // A vector and not a single pointer: it tells one report of no entry apart from no report at
  // all.
  std::vector<eListBoxEntryText*> reports;
  list->selected.connect([&](eListBoxEntryText* e) { reports.push_back(e); });
  driver.keys("down,pagedown,ok,exit");
  window.exec();
  EXPECT_EQ(reports, std::vector<eListBoxEntryText*>{nullptr});
  // An empty list has no current row, and the moving keys before ok did not make one up.
  EXPECT_EQ(list->getCurrentIndex(), -1);
}

TEST(ToolkitKeys, ColourKeysPressTheVisibleButtonOfTheTopWindow) {
  const struct {
    const char* key;
    // red, green, hidden yellow; then the blue button of the window below, which opened
    // the top one
    std::vector<int> presses;
  } cases[] = {
      {"red", {1, 0, 0, 1}},  {"green", {0, 1, 0, 1}}, {"yellow", {0, 0, 0, 1}},
      {"blue", {0, 0, 0, 1}}, {"ok", {1, 0, 0, 1}},  // the first button that takes focus
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    toolkit::Driver driver;
    KeyedWindow below("blue");
    eWindow top(1);
    // Counted by position: red, green and yellow of the top window, then blue of the window below.
    std::vector<int> presses(4, 0);
    std::vector<eButton*> buttons;
    for (const char* colour : {"red", "green", "yellow"}) {
      buttons.push_back(new eButton(&top));
      buttons.back()->setShortcut(colour);
    }
    // Hidden with its shortcut still set: the yellow key must find no button to press.
    buttons[2]->hide();
    buttons.push_back(below.button);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      buttons[i]->pressed.connect([&presses, i] { ++presses[i]; });
    }
    // Opens the top window from within the lower one's loop, so both are running when the key
    // under test comes.
    below.button->pressed.connect([&] { top.exec(); });
    // blue opens the top window, the key under test goes to it, and the two exits end the top loop
    // and then the lower one. When that key is blue again the count stays at 1: a window below the
    // top one is not asked.
    driver.keys("blue").keys(c.key).keys("exit,exit");
    below.exec();
    EXPECT_EQ(presses, c.presses);
  }
}

TEST(ToolkitKeys, FocusDecidesWhichWidgetGetsTheKeys) {
  toolkit::Driver driver;
  eWindow window(1);
  new eLabel(&window);  // takes no focus
  auto* first = new eButton(&window);
  auto* second = new eButton(&window);
  // No focus was set, so it falls to the first child that takes one; the label in front is passed
  // over.
  EXPECT_EQ(window.getEffectiveFocus(), first);
  window.setFocus(second);
  EXPECT_EQ(window.getEffectiveFocus(), second);
  second->hide();
  // Hiding the focused button passes the keys on for the time being. The choice itself is kept,
  // and it counts again once the button is shown.
  EXPECT_EQ(window.getEffectiveFocus(), first);
  second->show();
  eWindow other(1);
  window.setFocus(&other);  // not inside the window: ignored
  EXPECT_EQ(window.getFocus(), second);

  int firstPresses = 0;
  int secondPresses = 0;
  first->pressed.connect([&] { ++firstPresses; });
  second->pressed.connect([&] { ++secondPresses; });
  driver.keys("ok,ok,exit");
  window.exec();
  EXPECT_EQ(firstPresses, 0);
  EXPECT_EQ(secondPresses, 2);
}

TEST(ToolkitKeys, DigitsChooseTheEntriesOfASetupWindow) {
  const struct {
    const char* keys;
    // Digits count from 1 and these places from 0: the key 2 adds to the middle one. A digit
    // beyond the last entry, or 0, chooses nothing and leaves the current entry where it was.
    std::vector<int> chosen;  // per entry
    int current;
  } cases[] = {
      {"2", {0, 1, 0}, 1},
      {"3,1", {1, 0, 1}, 0},
      {"4,9,0", {0, 0, 0}, 0},
      {"down,ok,ok", {0, 2, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    toolkit::Driver driver;
    eSetupWindow menu("menu", 10, 400);
    std::vector<int> chosen(3, 0);
    for (int i = 0; i < 3; ++i) {
      // The middle entry has an empty help text, which must make no difference to its digit.
      auto* entry = new eListBoxEntryMenu(&menu.list, "entry", i == 1 ? "" : "help");
      entry->selected.connect([&chosen, i] { ++chosen[static_cast<std::size_t>(i)]; });
    }
    driver.keys(c.keys).keys("exit");
    EXPECT_EQ(menu.exec(), eWidget::resultExit);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(menu.list.getCurrentIndex(), c.current);
  }
}

TEST(ToolkitKeys, SetupWindowShowsTheCurrentHelpTextBelowItsList) {
  toolkit::Driver driver;
  eSetupWindow menu("menu", 10, 400);
  new eListBoxEntryMenu(&menu.list, "one", "(1) first");
  new eListBoxEntryMenu(&menu.list, "two");
  std::vector<std::string> helps;
  // Called at each wait before the key is taken: once at the start, once after each down. The
  // third wait finds no key left and gets exit.
  driver.onWait = [&](eWidget& w, int) {
    const json tree = testsupport::describe(w);
    ASSERT_EQ(tree["children"].size(), 2U);
    helps.push_back(tree["children"][1]["text"]);
  };
  driver.keys("down,down");
  menu.exec();
  // The second entry has no help, so the label goes blank instead of keeping the old text; the
  // second down wraps round to the first entry and its help comes back.
  EXPECT_EQ(helps, (std::vector<std::string>{"(1) first", " ", "(1) first"}));

  // The list and the help row fit in the client area.
  const eRect client = menu.getClientRect();
  const int row = eListBoxEntryText::getEntryHeight();
  EXPECT_EQ(client.width(), 400);
  const eWidget* help = menu.getChildren()[1];
  // The lower edge of the help row still lies inside the client area.
  EXPECT_GE(client.height(), help->getPosition().y() + help->getSize().height());
  EXPECT_EQ(menu.list.visibleRows(), 10);
  // The help row begins below ten full rows: with rows of 20 pixels, no higher than 205.
  EXPECT_GE(help->getPosition().y(), 5 + 10 * row);
}

// ---- message boxes --------------------------------------------------------------------

TEST(ToolkitMessageBox, ResultsAndButtons) {
  const struct {
    // A sum of bits, of which 1, 2, 4 and 8 each stand for a button of that value, while 16, 64
    // and 128 add none. 76 is 64 + 8 + 4, a box with the buttons 4 and 8; 15 has four buttons.
    int flags;
    int def;
    const char* keys;
    // The value of the button that was current when ok came, -1 when the box was left with exit,
    // and 0 for a box without buttons. left and right stop at the ends: from 4, two steps right in
    // a box of 4 and 8 still give 8.
    int result;
  } cases[] = {
      {76, 4, "ok", 4},
      {76, 4, "right,ok", 8},
      {76, 4, "right,right,ok", 8},
      {76, 8, "ok", 8},
      {76, 8, "left,ok", 4},
      {76, 4, "left,ok", 4},
      {76, 4, "exit", -1},
      {76, 4, "right,exit", -1},
      {17, 1, "ok", 1},
      {17, 1, "", -1},    // the keys run out: exit
      {15, 99, "ok", 1},  // no button of that value: the first
      {15, 2, "right,right,ok", 8},
      {15, 2, "green,ok", 2},  // no colour button: the current one stays
      {64, 4, "ok", 0},        // an icon and no buttons
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.def) + " " + c.keys);
    toolkit::Driver driver;
    eMessageBox box("Kill 42 pid?", "kill pid", c.flags, c.def, 0);
    driver.keys(c.keys);
    box.show();
    EXPECT_EQ(box.exec(), c.result);
  }
}

TEST(ToolkitMessageBox, LayoutFitsTheTextOnTheScreen) {
  const struct {
    int flags;
    std::vector<int> buttons;
  } cases[] = {{76, {4, 8}}, {17, {1}}, {15, {1, 2, 4, 8}}, {128, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    eMessageBox box("first line\na longer second line\nthird", "caption", c.flags, 4);
    EXPECT_EQ(box.getButtons(), c.buttons);
    const eRect client = box.getClientRect();
    EXPECT_GE(client.left(), 0);
    // The title bar lies above the client area, so the client area has to leave room for it on the
    // screen.
    EXPECT_GE(client.top(), eWindow::titleBarHeight);
    EXPECT_LE(client.right(), 720);
    EXPECT_LE(client.bottom(), 576);
    // Centred, title bar included.
    EXPECT_LE(std::abs(client.left() + client.right() - 720), 1);
    // The client area starts below the title bar, so the bar is taken off its top to get the whole
    // window. An odd remainder cannot be split evenly, hence the one pixel allowed.
    EXPECT_LE(std::abs(client.top() - eWindow::titleBarHeight + client.bottom() - 576), 1);

    const auto& children = box.getChildren();
    // The label comes first and the buttons follow in the order of their values, which the loop
    // below relies on.
    ASSERT_EQ(children.size(), 1 + c.buttons.size());
    EXPECT_EQ(toolkit::typeName(*children[0]), "eLabel");
    EXPECT_EQ(children[0]->getText(), "first line\na longer second line\nthird");
    // The longest of the three lines has 20 characters, and the label must give them at least 10
    // pixels each.
    EXPECT_GE(children[0]->getSize().width(), 20 * 10);
    EXPECT_GE(children[0]->getSize().height(), 3 * eListBoxEntryText::getEntryHeight());
    // The right edge of the button before. It starts at -1 so that the first button may stand at
    // 0, and each later one must begin beyond the last.
    int x = -1;
    for (std::size_t i = 1; i < children.size(); ++i) {
      const eWidget& button = *children[i];
      EXPECT_EQ(toolkit::typeName(button), "eButton");
      EXPECT_GT(button.getPosition().x(), x);  // left to right
      x = button.getPosition().x() + button.getSize().width();
      EXPECT_LE(x, client.width());
      EXPECT_GE(button.getPosition().y(),
                children[0]->getPosition().y() + children[0]->getSize().height());
      EXPECT_LE(button.getPosition().y() + button.getSize().height(), client.height());
    }
  }
}

// ---- strings, skin, debug log, key names ---------------------------------------------

TEST(ToolkitEString, SprintfReplacesTheContentAtAnyLength) {
  const std::string longArg(5000, 'x');
  const struct {
    const char* initial;
    std::string want;
  } cases[] = {
      {"", "(1) " + longArg},
      {"old content that is longer than the result", "(1) " + longArg},
  };
  for (const auto& c : cases) {
    eString s(c.initial);
    EXPECT_EQ(s.sprintf("(%d) %s", 1, longArg.c_str()), c.want);
    // "(1) " and the 5000 characters: the result is not cut at some buffer's size, whether the old
    // content was empty or not.
    EXPECT_EQ(s.size(), 5004U);
  }
  eString s("abc");
  // The arguments point into the string that is being replaced, so the result has to be complete
  // before the old content goes.
  EXPECT_EQ(s.sprintf("%s-%s", s.c_str(), s.c_str()), "abc-abc");  // its own content
  EXPECT_EQ(s.sprintf("%s", ""), "");
  EXPECT_EQ(eString(nullptr), "");
  // A null pointer gives an empty string even where a length comes with it; nothing may be read
  // through it.
  EXPECT_EQ(eString(nullptr, 4), "");
  EXPECT_EQ(eString("abcdef", 3), "abc");
}

TEST(ToolkitSkin, ValuesAreWholeNumbersOrTheDefault) {
  const struct {
    const char* value;
    int want;
  } cases[] = {
      {"24", 24},  {"-3", -3},          {"+7", 7},    {"0", 0},
      {"", 20},    {"abc", 20},         {"24px", 20}, {" 24", 20},
      {"24 ", 20}, {"99999999999", 20}, {"0x10", 20}, {"-", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    eSkin skin;
    skin.setValue("fontsize", c.value);
    // The number has to fill the whole value: a blank or a unit beside it, a hexadecimal prefix or
    // a number too large for an int all give the default. A sign in front is allowed.
    EXPECT_EQ(skin.queryValue("fontsize", 20), c.want);
    EXPECT_EQ(skin.queryValue("other", 5), 5);
  }

  eSkin* active = eSkin::getActive();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(eSkin::getActive(), active);
  EXPECT_EQ(eListBoxEntryText::getEntryHeight(), 20);
  // The active skin is shared by the whole process, and the row height is read from it at each
  // call, so the change shows at once.
  active->setValue("fontsize", "26");
  EXPECT_EQ(eListBoxEntryText::getEntryHeight(), 26);
  eListBox<eListBoxEntryText> list(nullptr);
  EXPECT_EQ(list.getItemHeight(), 26);  // no height given: the skin's row
  // Put back for the tests that come after, which would otherwise lay out their lists and boxes
  // with rows of 26 pixels.
  active->setValue("fontsize", "20");
}

TEST(ToolkitDebugLog, LinesGoToTheDriverAndTheSinkComesBack) {
  std::vector<std::string> outer;
  // A sink is already in place before the driver comes, which takes the lines for itself while it
  // lives and has to hand this one back when it ends.
  toolkit::setDebugSink([&](std::string_view line) { outer.emplace_back(line); });
  {
    toolkit::Driver driver;
    eDebug("[write ps info]");
    eDebug("-----kill pid  - %s-----", "42");
    eDebug("ends in a newline\n");
    // Each line arrives formatted and without the newline at its end.
    EXPECT_EQ(driver.debug, (std::vector<std::string>{"[write ps info]", "-----kill pid  - 42-----",
                                                      "ends in a newline"}));
  }
  eDebug("after");
  // Only the line written after the driver's end: those before went to the driver alone.
  EXPECT_EQ(outer, std::vector<std::string>{"after"});
  // The sink refers to a local of this test, so it has to go before outer does.
  toolkit::setDebugSink(nullptr);
}

TEST(ToolkitKeyNames, ScriptsParseAndUnknownNamesAreRefused) {
  // There and back for each code from rcUp to rc9: a code without a name, or two that share one,
  // would fail here.
  for (int key = rcUp; key <= rc9; ++key) {
    EXPECT_EQ(toolkit::keyFromName(toolkit::keyName(key)), key);
  }
  EXPECT_EQ(toolkit::parseKeys("down, ok,exit,7"), (std::vector<int>{rcDown, rcOk, rcExit, rc7}));
  // An empty script is a script of no keys, whereas an empty name between or after commas is
  // refused.
  EXPECT_EQ(toolkit::parseKeys(""), std::vector<int>{});
  const struct {
    const char* script;
    const char* bad;
  } refused[] = {{"down,Ok", "Ok"}, {"down,,ok", ""}, {"10", "10"}, {"ok,", ""}};
  for (const auto& r : refused) {
    // Starts as a text no script holds, so that a refused empty name, which leaves it empty, can
    // be told from one that was not reported.
    std::string bad = "unset";
    EXPECT_EQ(toolkit::parseKeys(r.script, &bad), std::nullopt) << r.script;
    EXPECT_EQ(bad, r.bad);
  }
  EXPECT_EQ(toolkit::keyName(-1), "");
  toolkit::Driver driver;
  EXPECT_THROW(driver.keys("down,sideways"), std::invalid_argument);
  // The script is refused as a whole: the good "down" in front of the bad name was not queued
  // either.
  EXPECT_EQ(driver.pending(), 0U);
}

// ---- the tree as JSON -----------------------------------------------------------------

TEST(ToolkitDescribe, WindowsListsButtonsAndMessageBoxes) {
  eWindow window(1);
  window.setText("Title");
  window.cmove(ePoint(60, 63));
  window.cresize(eSize(600, 470));
  EXPECT_EQ(window.getClientRect().height(), 470);
  auto* button = new eButton(&window);
  button->setText("delete log");
  button->setShortcut("red");
  button->move(ePoint(5, 430));
  button->resize(eSize(140, 30));
  // Shows what the dump says of a button with nothing set: empty text, no size, and null for the
  // shortcut.
  new eButton(&window);  // no shortcut
  auto* list = new eListBox<eListBoxEntryText>(&window, nullptr, 1, 20, "eListBox");
  new eListBoxEntryText(list, "row", nullptr, 0, "its help");
  auto* label = new eLabel(&window);
  label->hide();
  // The dump marks the focus at the widget that has it, here the list, and not at the window.
  window.setFocus(list);

  const json tree = testsupport::describe(window);
  const json want = {{"type", "eWindow"},
                     {"name", nullptr},
                     {"text", "Title"},
                     {"x", 60},
                     {"y", 63},
                     {"w", 600},
                     {"h", 470},
                     {"visible", false},
                     {"focus", false},
                     {"children",
                      {{{"type", "eButton"},
                        {"name", "eButton"},
                        {"text", "delete log"},
                        {"x", 5},
                        {"y", 430},
                        {"w", 140},
                        {"h", 30},
                        {"visible", true},
                        {"focus", false},
                        {"shortcut", "red"},
                        {"children", json::array()}},
                       {{"type", "eButton"},
                        {"name", "eButton"},
                        {"text", ""},
                        {"x", 0},
                        {"y", 0},
                        {"w", 0},
                        {"h", 0},
                        {"visible", true},
                        {"focus", false},
                        {"shortcut", nullptr},
                        {"children", json::array()}},
                       {{"type", "eListBox<eListBoxEntryText>"},
                        {"name", "eListBox"},
                        {"text", ""},
                        {"x", 0},
                        {"y", 0},
                        {"w", 0},
                        {"h", 0},
                        {"visible", true},
                        {"focus", true},
                        {"entries", {{{"text", "row"}, {"help", "its help"}}}},
                        {"current", 0},
                        {"children", json::array()}},
                       {{"type", "eLabel"},
                        {"name", "eLabel"},
                        {"text", ""},
                        {"x", 0},
                        {"y", 0},
                        {"w", 0},
                        {"h", 0},
                        {"visible", false},
                        {"focus", false},
                        {"children", json::array()}}}}};
  // The trees are compared whole, so a field too many fails as much as one missing; the dump
  // printed on failure shows what came out.
  EXPECT_EQ(tree, want) << tree.dump(1);

  list->clearList();
  const json emptied = testsupport::describe(*list);
  EXPECT_EQ(emptied["entries"], json::array());
  // With no entries there is no current row, and the dump says null and not -1.
  EXPECT_EQ(emptied["current"], nullptr);

  eMessageBox box("Delete /var/scaning.log ?", "Warning", 76, 4, 0);
  toolkit::Driver driver;
  json seen;
  // Overwritten at each wait, so the last one stays: the state after right, just before the exit
  // that comes when the keys run out.
  driver.onWait = [&](eWidget& w, int) { seen = testsupport::describe(w); };
  driver.keys("right");
  box.exec();
  EXPECT_EQ(seen["type"], "eMessageBox");
  EXPECT_EQ(seen["text"], "Delete /var/scaning.log ?");
  EXPECT_EQ(seen["caption"], "Warning");
  EXPECT_EQ(seen["flags"], 76);
  EXPECT_EQ(seen["default"], 4);
  // The current button has moved on to 8, while the default stays what the box was made with.
  EXPECT_EQ(seen["button"], 8);
  // The label with the question and the two buttons; the second button has the focus after right.
  ASSERT_EQ(seen["children"].size(), 3U);
  EXPECT_EQ(seen["children"][1]["text"], "Yes");
  EXPECT_EQ(seen["children"][2]["focus"], true);
}

TEST(ToolkitDriver, FindsWidgetsByType) {
  eSetupWindow menu("menu", 4, 300);
  new eListBoxEntryMenu(&menu.list, "a");
  auto* button = new eButton(&menu);
  // The search begins with the widget it is given, so a window can be found in itself. A type that
  // is not in the tree gives null.
  EXPECT_EQ(toolkit::findByType(menu, "eSetupWindow"), &menu);
  EXPECT_EQ(toolkit::findByType(menu, "eListBox<eListBoxEntryMenu>"), &menu.list);
  EXPECT_EQ(toolkit::findByType(menu, "eButton"), button);
  EXPECT_EQ(toolkit::findByType(menu, "eMessageBox"), nullptr);
  EXPECT_EQ(toolkit::findAllByType(menu, "eLabel").size(), 1U);  // the help row
}

}  // namespace
