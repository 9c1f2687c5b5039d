// The wishlist store's interface to the rest of the library: the context
// and its items (read by the export), and the loader that the mine reader
// fills. How the index works stays in store.cpp.
#ifndef TARVO_SRC_STORE_H
#define TARVO_SRC_STORE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "arena.h"
#include "hash.h"
#include "internal.h"

namespace tarvo {

// One wished item, 24 bytes on a 64-bit target. Its texts live in one
// block, from the heap or (for items a load stored) the context's arena:
//
//   [slot: 4][id length: 4][kind | kPooled: 1][item_id \0][title \0][artist \0]
//                                             ^ item_id points here
//
// The slot is where the item stands in the array, so that the index, which
// holds id pointers, leads from an id to its item; it is rewritten when the
// array is compacted. The id's length lets a lookup compare it without
// reading past it. A removed item leaves a dead slot (item_id NULL)
// until then.
struct wish_item_t {
  const char* item_id;      // NULL: a dead slot
  std::uint32_t hash;       // hash_of(kind, id) under the context's keys
  std::uint32_t id_len;     // the three texts' lengths
  std::uint32_t title_len;
  std::uint32_t artist_len;
};

inline constexpr unsigned char kPooled = 0x80;  // in the kind byte: the block is the arena's

inline int kind_of(const wish_item_t& w) {
  return static_cast<unsigned char>(w.item_id[-1]) & ~kPooled;
}
inline const char* kind_text(const wish_item_t& w) { return kKinds[kind_of(w)].data(); }
inline const char* title_of(const wish_item_t& w) { return w.item_id + w.id_len + 1; }
inline const char* artist_of(const wish_item_t& w) { return title_of(w) + w.title_len + 1; }

// The texts of one insertion, already cut at their first NUL. Each view is
// followed in memory by a NUL.
struct Texts {
  std::string_view id;
  std::string_view title;
  std::string_view artist;
};

// The index: size positions (0 or a power of two, twice the array's
// capacity) of linear probing. ctrl[i] is kEmpty, or the low 7 bits of the
// hash of the item whose id ids[i] points to; the kGroup - 1 bytes past the
// end repeat the first ones, so that any 8 positions read as one word. A
// miss reads one word of ctrl, almost always in one cache line; a hit reads
// that word, an id pointer and the id's block.
struct Index {
  std::uint8_t* ctrl = nullptr;  // size + kGroup - 1 bytes, in the ids' block
  const char** ids = nullptr;
  std::size_t size = 0;
  int shift = 0;  // an item's home position is its hash >> shift
};

// A lookup key. hash was made by make_key under keys with the given keyed.
struct ItemKey {
  int kind;  // index in kKinds, or -1 for no wish kind
  std::string_view id;
  std::uint32_t hash;
  bool keyed;
};

// Everything a context holds: items in insertion order, unique by (kind,
// item id), their index, texts and hash keys. A load builds one apart and
// its commit swaps it in whole.
struct Storage {
  wish_item_t* items = nullptr;  // cap slots: [0, used) live or dead, in order
  std::size_t count = 0;         // live items
  std::size_t used = 0;
  std::size_t cap = 0;
  std::size_t heap_blocks = 0;  // live items whose block is the heap's, not the arena's
  Index index;
  Arena arena;  // texts of loaded items
  HashKeys keys{};

  Storage() = default;
  explicit Storage(const HashKeys& k) : keys(k) {}
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  void swap(Storage& other);
};

}  // namespace tarvo

// The context: the store behind the exported functions.
struct tarvo_ctx {
  tarvo::Storage store;
  explicit tarvo_ctx(const tarvo::HashKeys& k) : store(k) {}
};

namespace tarvo {

// The items a context holds, for the reader and the export.
inline const Storage& storage_of(const tarvo_ctx& ctx) { return ctx.store; }

// Empties a store and releases its array, index and texts; it keeps its
// keys and is then as tarvo_create made it.
void ctx_clear(Storage* s);

// Calls f(item) for each live item, in order.
template <class F>
void for_each_item(const Storage& s, F f) {
  for (std::size_t i = 0; i < s.used; ++i) {
    if (s.items[i].item_id != nullptr) f(s.items[i]);
  }
}

// Builds the items of a load apart from the context they will replace, so
// that a load that fails leaves that context exactly as it was. Entries are
// offered in order and stored in that order, first one wins; a few are
// hashed ahead of their insertion so that the index's cache misses overlap.
// Whatever was not committed is released with the loader.
class Loader {
 public:
  explicit Loader(const tarvo_ctx& target) : staged_(target.store.keys) {}

  // Makes room for about n entries. Only a hint: it may fail.
  void reserve(std::size_t n);
  // Stores (kind, texts) unless it is refused or already staged. False when
  // memory ran out; the load must then be abandoned.
  bool offer(int kind, const Texts& texts);
  // Replaces target's items with the staged ones, capacity fitted to the
  // count. False when memory ran out; target is unchanged then.
  bool commit(tarvo_ctx* target);

 private:
  struct Pending {
    ItemKey key;
    Texts texts;
  };
  bool insert_oldest();

  static constexpr std::size_t kAhead = 8;
  Storage staged_;
  Pending ring_[kAhead];  // queued entries are ring_[(head_ + k) % kAhead]
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
};

// ---- Extra functions (for testing) ------------------------------------------

// The key of (kind, id) under s's hash keys.
ItemKey make_key(const Storage& s, int kind, std::string_view id);
// The slot holding key, or -1.
std::ptrdiff_t find_key(const Storage& s, const ItemKey& key);
// The slot of (kind, item_id), or -1, also for any NULL argument.
int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id);
// The longest distance of a filled index position from its home.
std::size_t longest_probe_run(const Storage& s);
// The slot an item's block records.
std::uint32_t slot_of(const wish_item_t& w);

}  // namespace tarvo

#endif  // TARVO_SRC_STORE_H
