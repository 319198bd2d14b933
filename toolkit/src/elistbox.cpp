// List boxes and their entries.
#include "elistbox.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <typeinfo>
#include <utility>

#include "internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOOLKIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLKIT_ASAN 1
#endif
#endif
#if TOOLKIT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

// ---- where entries and their texts live --------------------------------------------------
//
// A list box of a million rows must not cost a million allocations to build and a million
// frees to tear down. Its entries are cells of fixed size in slabs that the list box owns, and
// their texts records in a text store that it owns; both are released whole with it. A slab
// is aligned to its size, so that an entry finds its slab, and through it its list box, from
// its own address.

namespace toolkit::detail {

// What an entry holds of its own once it differs from the defaults, or once it is not the
// list box's own cell listed in it (made elsewhere, taken out, moved to another list box).
struct EntryFields {
  eListBoxBase* listbox = nullptr;
  // Its index in listbox (noSlot while listed nowhere).
  std::size_t slot = 0;
  eString text;
  eString help;
  void* key = nullptr;
  int selectable = 3;
  int align = 0;
  int keytype = 0;
};

namespace {

constexpr std::size_t noSlot = std::numeric_limits<std::size_t>::max();

// A slab's size and alignment, in bytes.
constexpr std::size_t slabBytes = 256 * 1024;
// The first cell's offset in a slab, past its header, in bytes.
constexpr std::size_t cellsOffset = 64;
// The alignment of cells in the shared slabs, in bytes.
constexpr std::size_t sharedAlign = alignof(std::max_align_t);
// The text store's first chunk and the largest it grows to, in bytes.
constexpr std::size_t firstChunkBytes = 64 * 1024;
constexpr std::size_t maxChunkBytes = 4 * 1024 * 1024;
// A list is long once it has filled this many slabs or text chunks: from then on they are
// units of slabBytes cut from huge pages that the list's slabs and texts share (a text longer
// than a unit gets a chunk of its own), and a new slab's pages are made at once. The pages of a
// small text chunk after the first are made ahead, a quarter of the chunk but at most
// populateBytes at a time, instead of a fault each.
constexpr std::size_t longListAfter = 4;
constexpr std::size_t populateBytes = 256 * 1024;
// The size of a huge page, where the system has them.
constexpr std::size_t hugePageBytes = 2 * 1024 * 1024;
static_assert(hugePageBytes % slabBytes == 0, "a huge page holds whole slabs");

struct Slab {
  // The store whose cells these are; null for a shared slab and once the store has gone.
  EntryStore* owner;
  // Its index in its owner's slabs.
  std::size_t index;
  // Bytes handed out, in a shared slab (a list box's store keeps its own cursor).
  std::size_t used;
  // Cells in use.
  std::size_t live;
  // The mapping's size, in bytes.
  std::size_t bytes;
  // The cells' indices in the owner's list, made with the list's table (null before).
  std::uint32_t* slots;
};
static_assert(sizeof(Slab) <= cellsOffset, "the slab header fits before the first cell");

std::size_t roundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

Slab* slabOf(const void* cell) {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(cell) & ~(slabBytes - 1));
}

char* cellsOf(Slab* slab) { return reinterpret_cast<char*>(slab) + cellsOffset; }

void poison([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t bytes) {
#if TOOLKIT_ASAN
  ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}

void unpoison([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t bytes) {
#if TOOLKIT_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}

// Pages straight from the kernel, released to it whole: a long list's memory goes back when
// the list goes.
char* mapPages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void unmapPages(void* p, std::size_t bytes) { ::munmap(p, bytes); }

// Makes the pages of [p, p + bytes) at once, p page-aligned: one system call instead of a
// fault on each page. Where the kernel cannot, they are made as they are touched.
void populate([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(p, bytes, MADV_POPULATE_WRITE);
#endif
}

// bytes of pages aligned to align (a power of two, at least a page).
char* mapAligned(std::size_t bytes, std::size_t align = slabBytes) {
  char* p = mapPages(bytes + align);
  char* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(p), align));
  if (start > p) unmapPages(p, static_cast<std::size_t>(start - p));
  unmapPages(start + bytes, static_cast<std::size_t>(p + align - start));
  return start;
}

// bytes of pages for a chunk of the text store or a long list's slabs: from the size of a huge
// page on, aligned to one and offered to the kernel for huge pages, so that a long list is made
// a huge page per fault instead of one fault for each small page. An advice the system does not
// take changes nothing but the speed.
char* mapChunk(std::size_t bytes) {
  if (bytes < hugePageBytes) return mapPages(bytes);
  char* p = mapAligned(bytes, hugePageBytes);
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

// A slab at start, a mapping of bytes bytes aligned to slabBytes.
Slab* makeSlab(char* start, EntryStore* owner, std::size_t index, std::size_t bytes) {
  auto* slab = reinterpret_cast<Slab*>(start);
  *slab = Slab{owner, index, 0, 0, bytes, nullptr};
#if TOOLKIT_ASAN
  // Entries hold pointers to the heap (their own values, libsigc++'s connections).
  __lsan_register_root_region(slab, bytes);
#endif
  return slab;
}

Slab* newSlab(EntryStore* owner, std::size_t index, std::size_t bytes) {
  return makeSlab(mapAligned(bytes), owner, index, bytes);
}

// Everything of a slab but its pages, which its caller gives back.
void retireSlab(Slab* slab) {
  delete[] slab->slots;
#if TOOLKIT_ASAN
  __lsan_unregister_root_region(slab, slab->bytes);
#endif
  unpoison(slab, slab->bytes);
}

void releaseSlab(Slab* slab) {
  const std::size_t bytes = slab->bytes;
  retireSlab(slab);
  unmapPages(slab, bytes);
}

// The shared slab being filled: cells of any size for entries of no list box being filled.
Slab* sharedSlab = nullptr;

// The store of the list box being filled: built, appended to or given text space last.
EntryStore* filling = nullptr;

// A text record: a header, then the text, then the key (a pointer's bytes) where there is one;
// or, on a 64-bit system, a shorter text bare, then its key (see keptBare below).
// The header of a text of fewer than longText bytes without a key is its length in one byte;
// any other is unkeyedMark or keyedMark, then the text's length in LEB128 (7 bits a byte, the
// high bit set on all but the last byte) in a fixed number of bytes.
constexpr unsigned char unkeyedMark = 0xfe;
constexpr unsigned char keyedMark = 0xff;
constexpr std::size_t longText = unkeyedMark;

std::size_t lengthBytes(std::size_t length) {
  std::size_t n = 1;
  while (length >>= 7) ++n;
  return n;
}

void writeLength(char* at, std::size_t length, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto low = static_cast<unsigned char>(length & 0x7f);
    length >>= 7;
    at[i] = static_cast<char>(i + 1 < bytes ? low | 0x80 : low);
  }
}

std::size_t headerBytes(std::size_t length, bool keyed) {
  return !keyed && length < longText ? 1 : 1 + lengthBytes(length);
}

// The header of a record of length bytes of text, in bytes bytes (one only for a short text
// without a key).
void writeHeader(char* at, std::size_t length, bool keyed, std::size_t bytes) {
  if (bytes == 1) {
    at[0] = static_cast<char>(length);
    return;
  }
  at[0] = static_cast<char>(keyed ? keyedMark : unkeyedMark);
  writeLength(at + 1, length, bytes - 1);
}

// An entry's m_ref to a record is even (an odd one points to the entry's own EntryFields). On
// a 64-bit system it is the record's address doubled, so that records need no alignment;
// elsewhere the address itself, and records are kept at even addresses. (User space lies
// below 2^57 on every 64-bit system this runs on, so a doubled address keeps the top bit free.)
constexpr bool refDoubled = sizeof(std::uintptr_t) >= 8;

std::uintptr_t refOf(const char* record) {
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  return refDoubled ? address << 1 : address;
}

const unsigned char* recordOf(std::uintptr_t ref) {
  return reinterpret_cast<const unsigned char*>(refDoubled ? ref >> 1 : ref);
}

// On a 64-bit system a text of 1 to bareLongest bytes at an address below 2^47 is kept bare,
// without a header (its key, where it has one, right after it): its reference holds the
// length. The top bit marks such a reference, the bit below it a key, the 14 bits below those
// the length, and the 48 below those the text's address doubled.
constexpr unsigned refBits = 8 * sizeof(std::uintptr_t);
constexpr std::uintptr_t bareMark = std::uintptr_t{1} << (refBits - 1);
constexpr std::uintptr_t bareKeyed = bareMark >> 1;
constexpr unsigned bareLengthShift = refDoubled ? 48 : 0;
constexpr std::size_t bareLongest = refDoubled ? 0x3fff : 0;
constexpr std::uintptr_t bareAddressLimit = refDoubled ? std::uintptr_t{1} << 47 : 0;

bool keptBare(const char* at, std::size_t length) {
  return length - 1 < bareLongest && reinterpret_cast<std::uintptr_t>(at) < bareAddressLimit;
}

std::uintptr_t bareRef(const char* at, std::size_t length, bool keyed) {
  return bareMark | (keyed ? bareKeyed : 0) |
         static_cast<std::uintptr_t>(length) << bareLengthShift |
         reinterpret_cast<std::uintptr_t>(at) << 1;
}

}  // namespace

// A list box's entries (in slabs of cells of one size) and their texts (in chunks).
class EntryStore {
 public:
  explicit EntryStore(eListBoxBase& owner) : list(owner) {}
  ~EntryStore() {
    release();
    if (filling == this) filling = nullptr;
  }
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;

  eListBoxBase& list;

  // A new cell of size bytes, or null when this store's cells have another size.
  void* allocate(std::size_t size) {
    if (__builtin_expect(size != cellSize || nextCell == slabLimit, 0)) {
      if (!startSlab(size)) return nullptr;
    }
    char* cell = nextCell;
    nextCell += cellSize;
    unpoison(cell, cellSize);
    ++current->live;
    lastOrdinal = nextOrdinal++;
    lastCell = cell;
    return cell;
  }

  // Makes room for a cell of size bytes: the store's cell size on its first cell, a new slab
  // once the last is full. False when this store's cells have another size.
  [[gnu::noinline]] bool startSlab(std::size_t size) {
    if (cellSize == 0) {
      if (size == 0 || size > slabBytes - cellsOffset) return false;
      cellSize = size;
      perSlab = (slabBytes - cellsOffset) / size;
    }
    if (size != cellSize) return false;
    if (nextCell != slabLimit) return true;
    slabs.push_back(nullptr);
    Slab* slab = nextSlab();
    slabs.back() = slab;
    // The cells are addressable one by one as they are handed out.
    poison(cellsOf(slab), perSlab * cellSize);
    // In a long list a new slab's pages are made at once.
    if (slabs.size() > longListAfter) populate(slab, cellsOffset + perSlab * cellSize);
    current = slab;
    nextCell = cellsOf(slab);
    slabLimit = nextCell + perSlab * cellSize;
    nextOrdinal = slab->index * perSlab;
    return true;
  }

  // True when p is the cell handed out last and not yet claimed: its entry is this store's.
  bool claim(const void* p) {
    if (!p || p != lastCell) return false;
    lastCell = nullptr;
    return true;
  }

  // The cell of an ordinal (the cells count from 0 in the order handed out).
  eListBoxEntry* cell(std::size_t ordinal) const {
    return reinterpret_cast<eListBoxEntry*>(cellsOf(slabs[ordinal / perSlab]) +
                                            ordinal % perSlab * cellSize);
  }

  std::size_t ordinal(const void* p) const {
    Slab* slab = slabOf(p);
    return slab->index * perSlab +
           static_cast<std::size_t>(static_cast<const char*>(p) - cellsOf(slab)) / cellSize;
  }

  // Where a cell's index in the list is kept while the list has its table: in its slab's
  // slots, made with the first, so that a list without a table holds none.
  std::uint32_t& slot(const void* p) const {
    Slab* slab = slabOf(p);
    const std::size_t i =
        static_cast<std::size_t>(static_cast<const char*>(p) - cellsOf(slab)) / cellSize;
    if (!slab->slots) slab->slots = new std::uint32_t[perSlab]();
    return slab->slots[i];
  }

  // Calls visit(entry) on the first count cells in order; the slab a cell lies in may be
  // released once its last cell is destroyed.
  template <class Visit>
  void forCells(std::size_t count, Visit visit) const {
    for (std::size_t s = 0; count > 0; ++s) {
      char* cellPtr = cellsOf(slabs[s]);
      const std::size_t n = std::min(count, perSlab);
      count -= n;
      for (std::size_t i = 0; i < n; ++i, cellPtr += cellSize)
        visit(reinterpret_cast<eListBoxEntry*>(cellPtr));
    }
  }

  // Destroys the entries in the first count cells in order, each after leave(entry), which
  // tells whether the entry has values of its own; their memory goes with the slabs, not
  // cell by cell.
  template <class Leave>
  void destroyCells(std::size_t count, Leave leave) {
    for (std::size_t s = 0; count > 0; ++s) {
      Slab* slab = slabs[s];
      char* cellPtr = cellsOf(slab);
      const std::size_t n = std::min(count, perSlab);
      count -= n;
      for (std::size_t i = 0; i < n; ++i, cellPtr += cellSize) {
        auto* entry = reinterpret_cast<eListBoxEntry*>(cellPtr);
        const bool own = leave(entry);
        // A plain text entry with nothing of its own has nothing to undo but the connections
        // of slots to it: they are ended as its destructor would, and its cell goes with the
        // slab. Any other entry is destroyed.
        if (!own && typeid(*entry) == typeid(eListBoxEntryText)) {
          entry->notify_callbacks();
        } else {
          entry->~eListBoxEntry();
        }
      }
      poison(cellsOf(slab), n * cellSize);
      slab->live -= n;
    }
  }

  // A cell of this store has been destroyed.
  void cellGone(Slab* slab, void* p) {
    if (p == lastCell) lastCell = nullptr;
    // The last slab stays for the cells to come.
    if (slab->live == 0 && slab != slabs.back()) {
      slabs[slab->index] = nullptr;
      releaseSlab(slab);
    }
  }

  // Room for a text of up to size bytes; see eListBoxBase::textSpace.
  char* space(std::size_t size) {
    // A text that may be kept bare needs no room for a header; one kept otherwise is moved up
    // to make room for its header.
    const std::size_t header = size <= bareLongest ? 0 : headerBytes(size, false);
    char* record = reserve(header + size);
    reserved = record + header;
    reservedSize = size;
    reservedHeader = header;
    return reserved;
  }

  // The record of text and key (none where null), in place when text stands where space put
  // the next text and the room holds the key and its header too; its reference for m_ref.
  std::uintptr_t keep(std::string_view text, void* key = nullptr) {
    const std::size_t bytes = text.size() + (key ? sizeof key : 0);
    const bool inRoom = reserved && text.data() == reserved && bytes <= reservedSize;
    // Most often: a text written where space put it, kept there bare.
    if (__builtin_expect(inRoom && reservedHeader == 0 && keptBare(reserved, text.size()), 1))
      return keepBare(reserved, text.size(), key);
    // Next: a text copied, kept bare. It may stand in this store's free room.
    if (!inRoom && text.size() - 1 < bareLongest) {
      char* at = reserve(bytes);
      if (__builtin_expect(keptBare(at, text.size()), 1)) {
        std::memmove(at, text.data(), text.size());
        return keepBare(at, text.size(), key);
      }
    }
    return keepWithHeader(text, key, inRoom);
  }

  static std::string_view textAt(std::uintptr_t ref) { return decode(ref).first; }

  // The key kept after the record's text, or null.
  static void* keyAt(std::uintptr_t ref) {
    const auto [text, keyed] = decode(ref);
    void* key = nullptr;
    if (keyed) std::memcpy(&key, text.data() + text.size(), sizeof key);
    return key;
  }

  // Once the list has destroyed its entries: their slabs and texts go. A slab that still
  // holds an entry of another list box (or of none) goes with its last entry.
  void release() {
    for (Slab* slab : slabs) {
      if (!slab) continue;
      if (slab->live != 0) {
        slab->owner = nullptr;
      } else if (slab->index < longListAfter) {
        releaseSlab(slab);
      } else {
        retireSlab(slab);  // its unit goes below
      }
    }
    releaseUnits();
    slabs.clear();
    cellSize = 0;
    perSlab = 0;
    current = nullptr;
    nextCell = slabLimit = nullptr;
    nextOrdinal = 0;
    lastCell = nullptr;
    for (const Chunk& c : chunks) {
      if (!c.unit) unmapPages(c.base, c.size);
    }
    chunks.clear();
    top = end = reserved = nullptr;
    nextChunk = firstChunkBytes;
  }

  std::size_t lastOrdinal = 0;

 private:
  // A record's text and whether a key follows it.
  static std::pair<std::string_view, bool> decode(std::uintptr_t ref) {
    if (refDoubled && __builtin_expect((ref & bareMark) != 0, 1)) {
      const auto length = static_cast<std::size_t>((ref & (bareKeyed - 1)) >> bareLengthShift);
      const auto address = (ref & (bareAddressLimit * 2 - 1)) >> 1;
      return {std::string_view(reinterpret_cast<const char*>(address), length),
              (ref & bareKeyed) != 0};
    }
    const unsigned char* p = recordOf(ref);
    const unsigned char first = *p++;
    if (__builtin_expect(first < longText, 1))
      return {std::string_view(reinterpret_cast<const char*>(p), first), false};
    std::size_t length = 0;
    unsigned shift = 0;
    do {
      length |= static_cast<std::size_t>(*p & 0x7f) << shift;
      shift += 7;
    } while (*p++ & 0x80);
    return {std::string_view(reinterpret_cast<const char*>(p), length), first == keyedMark};
  }

  // keep for a text that is not kept bare; inRoom: it stands where space put it, with room for
  // its key.
  [[gnu::noinline]] std::uintptr_t keepWithHeader(std::string_view text, void* key, bool inRoom) {
    if (text.empty() && !key) return 0;
    const bool keyed = key != nullptr;
    if (inRoom && (reservedHeader > 1 || (reservedHeader == 1 && !keyed))) {
      char* record = reserved - reservedHeader;
      writeHeader(record, text.size(), keyed, reservedHeader);
      return kept(record, reserved + text.size(), key);
    }
    // The text may stand in this store's free room, where the record goes.
    const std::size_t header = headerBytes(text.size(), keyed);
    char* record = reserve(header + text.size() + (keyed ? sizeof key : 0));
    std::memmove(record + header, text.data(), text.size());
    writeHeader(record, text.size(), keyed, header);
    return kept(record, record + header + text.size(), key);
  }

  // A bare text at at, of length bytes, is kept with key (none where null); its reference.
  std::uintptr_t keepBare(char* at, std::size_t length, void* key) {
    if (key) std::memcpy(at + length, &key, sizeof key);
    top = at + length + (key ? sizeof key : 0);
    reserved = nullptr;
    return bareRef(at, length, key != nullptr);
  }

  // A record at record, whose text ends at textEnd, is kept with key (none where null); its
  // reference.
  std::uintptr_t kept(char* record, char* textEnd, void* key) {
    if (key) std::memcpy(textEnd, &key, sizeof key);
    top = textEnd + (key ? sizeof key : 0);
    reserved = nullptr;
    return refOf(record);
  }

  // bytes of room for a record (at an even address where refOf needs one).
  char* reserve(std::size_t bytes) {
    char* start = refDoubled ? top : top + (reinterpret_cast<std::uintptr_t>(top) & 1);
    // Room in the current chunk whose pages are made already.
    if (__builtin_expect(top && start <= made && static_cast<std::size_t>(made - start) >= bytes,
                         1)) {
      top = start;
      return start;
    }
    return grow(start, bytes);
  }

  // reserve where the room is not at hand: a new chunk, or more of its pages made.
  [[gnu::noinline]] char* grow(char* start, std::size_t bytes) {
    if (!top || static_cast<std::size_t>(end - start) < bytes) {
      // A long list's texts go to units on huge pages from here on, whose pages are made a
      // huge page per fault.
      const bool unit = chunks.size() >= longListAfter && bytes <= slabBytes;
      const bool ahead = !chunks.empty() && !unit;
      std::size_t size = slabBytes;
      if (unit) {
        chunks.push_back(Chunk{takeUnit(noSlab), size, true});
      } else {
        size = std::max(nextChunk, roundUp(bytes, firstChunkBytes));
        if (chunks.size() >= longListAfter) size = std::max(size, hugePageBytes);
        chunks.push_back(Chunk{mapChunk(size), size, false});
        nextChunk = std::min(std::max(nextChunk, size) * 2, maxChunkBytes);
      }
      start = chunks.back().base;
      end = start + size;
      made = ahead ? start : end;
    }
    if (start + bytes > made) {
      const std::size_t batch =
          std::min({populateBytes, chunks.back().size / 4, static_cast<std::size_t>(end - made)});
      populate(made, batch);
      made += batch;
    }
    top = start;
    return start;
  }

  // The next slab of this store. Those of a long list are units on huge pages.
  Slab* nextSlab() {
    const std::size_t index = slabs.size() - 1;
    if (index < longListAfter) return newSlab(this, index, slabBytes);
    return makeSlab(takeUnit(index), this, index, slabBytes);
  }

  // A unit of slabBytes for a slab or a text chunk of a long list, cut from mappings of a huge
  // page each, offered to the kernel for huge pages. Slabs and texts share them, so that only
  // the last of the list's huge pages is partly used.
  // slab: the index of the slab it is for, or noSlab for texts.
  char* takeUnit(std::size_t slab) {
    if (unitsLeft == 0) {
      nextUnit = mapChunk(hugePageBytes);
      unitsLeft = hugePageBytes / slabBytes;
    }
    char* unit = nextUnit;
    nextUnit += slabBytes;
    --unitsLeft;
    units.push_back(Unit{unit, slab});
    return unit;
  }

  // Gives back the units of the released list, and those not handed out, with one unmapping
  // for each run of them side by side: a huge page whose units all go is unmapped whole, not
  // split a unit at a time. A slab that still holds an entry keeps its unit, and one given
  // back earlier (its entries all gone) is not there to give back.
  void releaseUnits() {
    char* run = nullptr;
    std::size_t runBytes = 0;
    const auto give = [&](char* at, std::size_t bytes) {
      if (runBytes > 0 && run + runBytes == at) {
        runBytes += bytes;
        return;
      }
      if (runBytes > 0) unmapPages(run, runBytes);
      run = at;
      runBytes = bytes;
    };
    for (const Unit& u : units) {
      const Slab* slab = u.slab == noSlab ? nullptr : slabs[u.slab];
      if (u.slab == noSlab || (slab && slab->live == 0)) {
        give(u.base, slabBytes);
      } else if (runBytes > 0) {
        unmapPages(run, runBytes);
        runBytes = 0;
      }
    }
    if (unitsLeft > 0) give(nextUnit, unitsLeft * slabBytes);
    if (runBytes > 0) unmapPages(run, runBytes);
    units.clear();
    nextUnit = nullptr;
    unitsLeft = 0;
  }

  std::size_t cellSize = 0;
  std::size_t perSlab = 0;
  std::vector<Slab*> slabs;
  // The last slab, its next cell and the end of its cells; the ordinal of that next cell.
  Slab* current = nullptr;
  char* nextCell = nullptr;
  char* slabLimit = nullptr;
  std::size_t nextOrdinal = 0;
  // The rest of the huge page that the next units are cut from, and the units handed out, in
  // order.
  char* nextUnit = nullptr;
  std::size_t unitsLeft = 0;
  static constexpr std::size_t noSlab = static_cast<std::size_t>(-1);
  struct Unit {
    char* base;
    std::size_t slab;
  };
  std::vector<Unit> units;
  void* lastCell = nullptr;

  struct Chunk {
    char* base;
    std::size_t size;
    // A unit, given back with the units.
    bool unit;
  };
  std::vector<Chunk> chunks;
  std::size_t nextChunk = firstChunkBytes;
  char* top = nullptr;
  char* end = nullptr;
  char* reserved = nullptr;
  std::size_t reservedSize = 0;
  std::size_t reservedHeader = 0;
  // The end of the current chunk's pages made ahead.
  char* made = nullptr;
};

}  // namespace toolkit::detail

using toolkit::detail::EntryFields;
using toolkit::detail::EntryStore;
using toolkit::detail::noSlot;
using toolkit::detail::Slab;
using toolkit::detail::slabOf;

namespace {

const eString& noText() {
  static const eString* const empty = new eString;
  return *empty;
}

// The help text of an entry made without one.
const eString& blank() {
  static const eString* const text = new eString(" ");
  return *text;
}

// A cell of a shared slab, or a slab of its own for an entry larger than a slab's cells.
[[gnu::noinline]] void* sharedCell(std::size_t size) {
  using namespace toolkit::detail;
  const std::size_t need = roundUp(size, sharedAlign);
  if (need > slabBytes - cellsOffset) {
    Slab* slab = newSlab(nullptr, 0, roundUp(cellsOffset + need, slabBytes));
    slab->used = need;
    slab->live = 1;
    unpoison(cellsOf(slab), size);
    return cellsOf(slab);
  }
  if (!sharedSlab || sharedSlab->used + need > slabBytes - cellsOffset) {
    if (sharedSlab && sharedSlab->live == 0) releaseSlab(sharedSlab);
    sharedSlab = newSlab(nullptr, 0, slabBytes);
    poison(cellsOf(sharedSlab), slabBytes - cellsOffset);
  }
  char* cell = cellsOf(sharedSlab) + sharedSlab->used;
  sharedSlab->used += need;
  ++sharedSlab->live;
  unpoison(cell, size);
  return cell;
}

}  // namespace

// ---- eListBoxEntry --------------------------------------------------------------------

void* eListBoxEntry::operator new(std::size_t size) {
  if (toolkit::detail::filling) {
    if (void* cell = toolkit::detail::filling->allocate(size)) return cell;
  }
  return sharedCell(size);
}

void* eListBoxEntry::operator new(std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}

void eListBoxEntry::operator delete(void* cell, std::size_t size) noexcept {
  if (!cell) return;
  Slab* slab = slabOf(cell);
  toolkit::detail::poison(cell, size);
  --slab->live;
  if (slab->owner) {
    slab->owner->cellGone(slab, cell);
  } else if (slab->live == 0 && slab != toolkit::detail::sharedSlab) {
    toolkit::detail::releaseSlab(slab);
  }
}

void eListBoxEntry::operator delete(void* cell, std::align_val_t alignment) noexcept {
  ::operator delete(cell, alignment);
}

eListBoxEntry::eListBoxEntry(eListBoxBase* listbox, const eString& helptext, int selectable) {
  // The list box's newest cell with the defaults needs nothing of its own: the list box
  // holds it. Appended to a list of such cells that has its current entry, it is listed by
  // its count alone.
  if (__builtin_expect(
          listbox && helptext.empty() && selectable == 3 && listbox->m_store->claim(this), 1)) {
    toolkit::detail::filling = listbox->m_store.get();
    if (!listbox->m_clearing && listbox->m_inCells && listbox->m_current &&
        listbox->m_store->lastOrdinal == listbox->m_count) {
      ++listbox->m_count;
    } else {
      listbox->attach(this, true);
    }
    return;
  }
  attachWithFields(listbox, helptext, selectable);
}

// Out of line, so that the constructor's short path saves no registers for it.
[[gnu::noinline]] void eListBoxEntry::attachWithFields(eListBoxBase* listbox,
                                                       const eString& helptext, int selectable) {
  const bool cell = listbox && listbox->m_store->claim(this);
  if (!cell || !helptext.empty() || selectable != 3) {
    auto* f = new EntryFields;
    f->listbox = listbox;
    f->slot = noSlot;
    f->help = helptext.empty() ? blank() : helptext;
    f->selectable = selectable;
    m_ref = reinterpret_cast<std::uintptr_t>(f) + 1;
  }
  if (listbox) listbox->attach(this, cell);
}

eListBoxEntry::~eListBoxEntry() {
  if (EntryFields* f = fields()) {
    eListBoxBase* listbox = f->listbox;
    if (listbox && !listbox->m_clearing && listbox->isListed(this)) listbox->detach(this, false);
    delete f;
  } else {
    // A cell listed in its slab's list box.
    eListBoxBase& listbox = slabOf(this)->owner->list;
    if (!listbox.m_clearing) listbox.detach(this, false);
  }
}

EntryFields& eListBoxEntry::ownFields() {
  if (EntryFields* f = fields()) return *f;
  // A cell listed in its slab's list box, which holds its values.
  auto* f = new EntryFields;
  eListBoxBase& listbox = slabOf(this)->owner->list;
  f->listbox = &listbox;
  f->slot = listbox.slotOf(this);
  const std::string_view text = textOf();
  f->text.assign(text.data(), text.size());
  f->key = keyOf();
  f->help = blank();
  m_ref = reinterpret_cast<std::uintptr_t>(f) + 1;
  return *f;
}

std::string_view eListBoxEntry::textOf() const {
  if (const EntryFields* f = fields()) return f->text;
  return m_ref ? EntryStore::textAt(m_ref) : std::string_view();
}

void eListBoxEntry::keepText(std::string_view text, void* key, int align, int keytype) {
  if (align || keytype) {
    EntryFields& f = ownFields();
    f.align = align;
    f.keytype = keytype;
  }
  if (EntryFields* f = fields()) {
    f->text.assign(text.data(), text.size());
    f->key = key;
  } else {
    // A key alone goes with the text into the store.
    m_ref = slabOf(this)->owner->keep(text, key);
  }
}

void* eListBoxEntry::keyOf() const {
  if (const EntryFields* f = fields()) return f->key;
  return m_ref ? EntryStore::keyAt(m_ref) : nullptr;
}

int eListBoxEntry::alignOf() const {
  const EntryFields* f = fields();
  return f ? f->align : 0;
}

int eListBoxEntry::keyTypeOf() const {
  const EntryFields* f = fields();
  return f ? f->keytype : 0;
}

const eString& eListBoxEntry::getHelpText() const {
  const EntryFields* f = fields();
  return f ? f->help : blank();
}

int eListBoxEntry::getSelectable() const {
  const EntryFields* f = fields();
  return f ? f->selectable : 3;
}

eListBoxBase* eListBoxEntry::getListBox() const {
  if (const EntryFields* f = fields()) return f->listbox;
  return &slabOf(this)->owner->list;
}

bool eListBoxEntry::operator<(const eListBoxEntry& other) const {
  return std::less<const eListBoxEntry*>()(this, &other);
}

const eString& eListBoxEntry::redraw(gPainter*, const eRect&, bool) { return noText(); }

// ---- eListBoxEntryText ----------------------------------------------------------------

// A text entry is its vtable pointer, its reference word and libsigc++'s trackable, nothing
// more: a long list's memory is mostly these cells.
static_assert(sizeof(eListBoxEntryText) == 2 * sizeof(void*) + sizeof(sigc::trackable),
              "a text entry holds nothing beyond its vtable pointer, reference and trackable");

eListBoxEntryText::eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, std::string_view text,
                                     void* key, int align, const eString& helptext, int keytype)
    : eListBoxEntry(listbox, helptext) {
  keepText(text, key, align, keytype);
}

eListBoxEntryText::eListBoxEntryText(eListBox<eListBoxEntryText>* listbox, const char* text,
                                     void* key, int align, const eString& helptext, int keytype)
    : eListBoxEntryText(static_cast<eListBoxBase*>(listbox),
                        text ? std::string_view(text) : std::string_view(), key, align, helptext,
                        keytype) {}

eListBoxEntryText::eListBoxEntryText(eListBoxBase* listbox, std::string_view text, void* key,
                                     int align, const eString& helptext, int keytype)
    : eListBoxEntry(listbox, helptext) {
  keepText(text, key, align, keytype);
}

eListBoxEntryText::~eListBoxEntryText() = default;

int eListBoxEntryText::getEntryHeight() { return toolkit::detail::fontSize(); }

bool eListBoxEntryText::operator<(const eListBoxEntry& other) const {
  if (const auto* text = dynamic_cast<const eListBoxEntryText*>(&other)) {
    return getText() < text->getText();
  }
  return eListBoxEntry::operator<(other);
}

// The text as an eString of the entry's own, which lasts as long as the entry.
const eString& eListBoxEntryText::redraw(gPainter*, const eRect&, bool) { return ownFields().text; }

// ---- eListBoxEntryMenu ----------------------------------------------------------------

eListBoxEntryMenu::eListBoxEntryMenu(eListBox<eListBoxEntryMenu>* listbox, const eString& text,
                                     const eString& helptext, int align, void* key, int keytype)
    : eListBoxEntryText(static_cast<eListBoxBase*>(listbox), text, key, align, helptext, keytype) {
  // The connection ends with this entry (a trackable object).
  if (listbox) listbox->selected.connect(SigC::slot(*this, &eListBoxEntryMenu::chosen));
}

eListBoxEntryMenu::~eListBoxEntryMenu() = default;

void eListBoxEntryMenu::chosen(eListBoxEntryMenu* entry) {
  if (entry == this) selected();
}

// ---- eListBoxBase ---------------------------------------------------------------------

eListBoxBase::eListBoxBase(eWidget* parent, const eWidget* descr, int takefocus, int item_height,
                           const char* deco)
    : eDecoWidget(parent, takefocus, deco),
      m_descr(nullptr),
      m_itemHeight(item_height > 0 ? item_height : toolkit::detail::fontSize()),
      m_store(std::make_unique<EntryStore>(*this)) {
  toolkit::detail::filling = m_store.get();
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
    m_descrText =
        sigc::track_obj([target](const eString& text) { target->setText(text); }, *target);
    showHelp();
  }
}

void eListBoxBase::showHelp() {
  if (m_descrText.empty()) return;
  m_descrText(m_current ? m_current->getHelpText() : eString());
}

char* eListBoxBase::textSpace(std::size_t size) {
  toolkit::detail::filling = m_store.get();
  return m_store->space(size);
}

bool eListBoxBase::isListed(const eListBoxEntry* entry) const {
  if (const EntryFields* f = entry->fields()) {
    if (f->listbox != this || f->slot == noSlot) return false;
    if (m_inCells) return f->slot < m_count && m_store->cell(f->slot) == entry;
    return f->slot < m_table.size() && m_table[f->slot] == entry;
  }
  // An entry without values of its own is a cell listed in its slab's list box.
  return entry->getListBox() == this;
}

eListBoxEntry* eListBoxBase::item(std::size_t index) const {
  return m_inCells ? m_store->cell(index) : m_table[index];
}

std::size_t eListBoxBase::slotOf(const eListBoxEntry* entry) const {
  if (const EntryFields* f = entry->fields()) return f->slot;
  return m_inCells ? m_store->ordinal(entry) : m_store->slot(entry);
}

void eListBoxBase::setSlot(eListBoxEntry* entry, std::size_t slot) const {
  if (EntryFields* f = entry->fields()) {
    f->slot = slot;
  } else {
    m_store->slot(entry) = static_cast<std::uint32_t>(slot);
  }
}

void eListBoxBase::makeTable() const {
  if (!m_inCells) return;
  m_table.clear();
  m_table.reserve(m_count);
  m_store->forCells(m_count, [this](eListBoxEntry* entry) {
    setSlot(entry, m_table.size());
    m_table.push_back(entry);
  });
  m_holes = 0;
  m_inCells = false;
}

void eListBoxBase::attach(eListBoxEntry* entry, bool cell) {
  toolkit::detail::filling = m_store.get();
  EntryFields* f = entry->fields();
  if (m_clearing) {
    // Listed nowhere, as a list being cleared takes no entries.
    if (!f) {
      f = new EntryFields;
      f->help = blank();
      entry->m_ref = reinterpret_cast<std::uintptr_t>(f) + 1;
    }
    f->listbox = this;
    f->slot = noSlot;
    return;
  }
  std::size_t slot;
  if (m_inCells && cell && m_store->lastOrdinal == m_count) {
    slot = m_count;
  } else {
    makeTable();
    slot = m_table.size();
    m_table.push_back(entry);
    if (!f) setSlot(entry, slot);
  }
  if (f) {
    f->listbox = this;
    f->slot = slot;
  }
  ++m_count;
  if (!m_current && entry->getSelectable()) {
    // The entry is still under construction: no signal, only the help text.
    m_current = entry;
    currentChanged(false);
  }
}

int eListBoxBase::append(eListBoxEntry* entry, bool holdCurrent, bool /*noRedraw*/) {
  if (!entry || m_clearing || isListed(entry)) return -1;
  eListBoxBase* other = entry->getListBox();
  if (other && other != this) other->remove(entry);
  EntryFields& f = entry->ownFields();
  makeTable();
  f.listbox = this;
  f.slot = m_table.size();
  m_table.push_back(entry);
  ++m_count;
  if (!m_current && !holdCurrent && entry->getSelectable()) {
    m_current = entry;
    currentChanged(false);
  }
  return 0;
}

int eListBoxBase::remove(eListBoxEntry* entry, bool /*holdCurrent*/) {
  if (!entry || m_clearing || !isListed(entry)) return -1;
  detach(entry, true);
  return 0;
}

void eListBoxBase::detach(eListBoxEntry* entry, bool leaving) {
  makeTable();
  const std::size_t slot = slotOf(entry);
  if (leaving) {
    // It may outlive this list, and with it the store its values are in.
    EntryFields& f = entry->ownFields();
    f.listbox = nullptr;
    f.slot = noSlot;
  } else if (EntryFields* f = entry->fields()) {
    f->listbox = nullptr;
    f->slot = noSlot;
  }
  m_table[slot] = nullptr;
  ++m_holes;
  --m_count;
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
}

void eListBoxBase::clearList() {
  if (m_clearing) return;
  m_clearing = true;
  // The list is empty before the first entry is destroyed.
  const bool inCells = m_inCells;
  const std::size_t count = m_count;
  std::vector<eListBoxEntry*> table;
  table.swap(m_table);
  m_holes = 0;
  m_count = 0;
  m_current = nullptr;
  m_top = 0;
  auto leave = [](eListBoxEntry* entry) {
    EntryFields* f = entry->fields();
    if (f) {
      f->listbox = nullptr;  // nothing left to leave
      f->slot = noSlot;
    }
    return f != nullptr;
  };
  if (inCells) {
    m_store->destroyCells(count, leave);
  } else {
    for (eListBoxEntry* entry : table) {
      if (!entry) continue;
      leave(entry);
      delete entry;
    }
  }
  m_store->release();
  m_inCells = true;
  m_clearing = false;
  showHelp();
}

void eListBoxBase::compact() const {
  if (m_inCells || m_holes == 0) return;
  std::size_t out = 0;
  for (eListBoxEntry* entry : m_table) {
    if (!entry) continue;
    setSlot(entry, out);
    m_table[out++] = entry;
  }
  m_table.resize(out);
  m_holes = 0;
}

eListBoxEntry* eListBoxBase::entryAt(int index) const {
  if (index < 0 || index >= getCount()) return nullptr;
  compact();
  return item(static_cast<std::size_t>(index));
}

int eListBoxBase::getCurrentIndex() const {
  if (!m_current) return -1;
  compact();
  return static_cast<int>(slotOf(m_current));
}

void eListBoxBase::setCurrentEntry(eListBoxEntry* entry) {
  if (entry && !isListed(entry)) return;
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
  auto selectable = [this](int j) { return item(static_cast<std::size_t>(j))->getSelectable(); };
  if (index < 0) {
    // No current entry yet: the first selectable one in that direction's start.
    for (int i = 0; i < count && found < 0; ++i) {
      const int j = step > 0 ? i : count - 1 - i;
      if (selectable(j)) found = j;
    }
  } else if (!paging) {
    for (int i = 1; i < count && found < 0; ++i) {
      int j = index + step * i;
      if (j < 0 || j >= count) {
        if (!wrap) break;
        j = (j + count) % count;
      }
      if (selectable(j)) found = j;
    }
  } else {
    // A page: as far as delta goes, stopping at the ends, on a selectable row.
    const int target = std::clamp(index + delta, 0, count - 1);
    for (int j = target; j != index && found < 0; j -= step) {
      if (selectable(j)) found = j;
    }
    if (found >= 0) {
      const int maxTop = std::max(0, count - visibleRows());
      m_top = std::clamp(m_top + (found - index), 0, maxTop);
    }
  }
  if (found < 0 || found == index) return;
  m_current = item(static_cast<std::size_t>(found));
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
