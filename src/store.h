// The wishlist store's interface to the rest of the library: the context
// and its items (read by the export), and the loader that the mine reader
// fills. The index beside the items is index.h, the watch that switches
// its hash collision_watch.h.
#ifndef TARVO_SRC_STORE_H
#define TARVO_SRC_STORE_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "arena.h"
#include "collision_watch.h"
#include "hash.h"
#include "index.h"
#include "internal.h"

namespace tarvo {

// One wished item, 24 bytes on a 64-bit target. Its texts live in one
// block, from the heap or (for items a load stored) the context's arena:
//
//   [slot: 4][id length: 4][kind | kPooled: 1][item_id \0][title \0][artist \0]
//                                               ^ item_id points here
//
// The slot is where the item stands in the array, so that the index, which
// holds id pointers, leads from an id to its item; it is rewritten when the
// array is compacted. The id's length lets a lookup compare it without
// reading past it. A removed item leaves a dead slot (item_id NULL)
// until then.
struct wish_item_t {
  const char* item_id;  // NULL: a dead slot
  std::uint32_t hash;   // hash_of(kind, id) under the context's keys
  // The three texts' lengths, each below 2^31, and beside each whether the
  // reader read it with no escape, so that it holds no byte that JSON
  // writes escaped (false where that is not known: a toggle's texts).
  std::uint32_t id_len : 31;
  std::uint32_t id_plain : 1;
  std::uint32_t title_len : 31;
  std::uint32_t title_plain : 1;
  std::uint32_t artist_len : 31;
  std::uint32_t artist_plain : 1;
};

// The block's header, each field at its offset from item_id.
namespace item_header {
inline constexpr std::ptrdiff_t kKind = -1;             // 1 byte: kind | kPooled | kUtf8
inline constexpr std::ptrdiff_t kIdLength = kKind - 4;  // 4 bytes
inline constexpr std::ptrdiff_t kSlot = kIdLength - 4;  // 4 bytes, where the block starts
inline constexpr std::size_t kSize = -kSlot;            // the bytes before item_id
}  // namespace item_header

// Flags in the kind byte.
inline constexpr unsigned char kPooled = 0x80;  // the block is the arena's
inline constexpr unsigned char kUtf8 = 0x40;    // the texts are known to be UTF-8

// The kind byte of the block whose id is at id.
inline unsigned char kind_byte(const char* id) {
  return static_cast<unsigned char>(id[item_header::kKind]);
}
inline int kind_in(unsigned char kind_byte) { return kind_byte & ~(kPooled | kUtf8); }
inline int kind_of(const wish_item_t& w) { return kind_in(kind_byte(w.item_id)); }
inline bool pooled(const wish_item_t& w) { return (kind_byte(w.item_id) & kPooled) != 0; }
inline bool known_utf8(const wish_item_t& w) { return (kind_byte(w.item_id) & kUtf8) != 0; }
inline bool all_plain(const wish_item_t& w) {
  return w.id_plain && w.title_plain && w.artist_plain;
}
inline const char* kind_text(const wish_item_t& w) { return kKinds[kind_of(w)].data(); }
inline const char* title_of(const wish_item_t& w) { return w.item_id + w.id_len + 1; }
inline const char* artist_of(const wish_item_t& w) { return title_of(w) + w.title_len + 1; }
// The three texts' bytes.
inline std::uint64_t text_bytes_of(const wish_item_t& w) {
  return std::uint64_t{w.id_len} + w.title_len + w.artist_len;
}

// The bytes of the item's block, header and NULs included.
inline std::uint64_t block_bytes(const wish_item_t& w) {
  return item_header::kSize + text_bytes_of(w) + 3;
}

// Bytes readable past the end of every block the arena holds (past its
// artist's NUL), so that a copy may move its texts in whole words.
inline constexpr std::size_t kPooledSlack = Arena::kSlack;

// The texts of one insertion, already cut at their first NUL. Each view is
// followed in memory by a NUL.
struct Texts {
  std::string_view id;
  std::string_view title;
  std::string_view artist;
  // What is known of them, as the reader's parser tells it of loaded texts
  // and toggle_texts of a toggle's: which need no escape, and whether all
  // three are UTF-8.
  bool id_plain = false, title_plain = false, artist_plain = false;
  bool utf8 = false;
};

// A toggle's texts with what is known of them, as the reader tells it of
// loaded ones: which need no escape, and whether they are UTF-8. The
// export, which copies such texts as they are, judges them (export.cpp).
Texts toggle_texts(std::string_view id, std::string_view title, std::string_view artist);

// A lookup key. hash was made by make_key under keys with the given keyed.
struct ItemKey {
  int kind;  // index in kKinds, or -1 for no wish kind
  std::string_view id;
  std::uint32_t hash;
  bool keyed;
};

// Everything a context holds: items in insertion order, unique by (kind,
// item id), their index, texts and hash keys. A context holds its storage
// by pointer: a load builds one apart and its commit exchanges the two.
struct Storage {
  wish_item_t* items = nullptr;  // cap slots: [0, used) live or dead, in order
  std::size_t count = 0;         // live items
  std::size_t used = 0;
  std::size_t cap = 0;
  std::size_t heap_blocks = 0;  // live items whose block is the heap's, not the arena's
  // Facts about the live items, kept as they come and go: how many there
  // are of each kind, how many have texts that are all plain (all_plain),
  // and the bytes of their texts.
  std::size_t of_kind[std::size(kKinds)] = {};
  std::size_t all_plain_count = 0;
  std::uint64_t text_bytes = 0;
  // The bytes of the live items' blocks in the arena (count - heap_blocks
  // of them), and the blocks it has handed out since it was made or last
  // repacked.
  std::uint64_t pooled_bytes = 0;
  std::size_t arena_blocks = 0;
  Index index;
  CollisionWatch watch;  // while keys are not keyed
  Arena arena;           // texts of loaded items
  HashKeys keys;

  explicit Storage(const HashKeys& k) : keys(k) {}
  // Releases the items' own blocks and the array; the index and the arena
  // release theirs.
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
};

// A new empty storage with keys, or NULL when out of memory; released by
// free_storage (NULL: nothing).
Storage* new_storage(const HashKeys& keys);
void free_storage(Storage* s);

}  // namespace tarvo

// The context: the store behind the exported functions.
struct tarvo_ctx {
  tarvo::Storage* store;  // never NULL
};

namespace tarvo {

// The items a context holds, for the reader and the export.
inline const Storage& storage_of(const tarvo_ctx& ctx) { return *ctx.store; }

// A new empty context with keys, or with fresh ones when keys is NULL (as
// tarvo_create makes it); NULL when out of memory.
tarvo_ctx* new_context(const HashKeys* keys);

// Empties a context: its storage is then as tarvo_create made it, with the
// same seeds, on the fast hash.
void ctx_clear(tarvo_ctx* ctx);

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
// Whatever was not committed is released with the loader, and so are the
// items a commit replaced.
class Loader {
 public:
  explicit Loader(const tarvo_ctx& target)
      : staged_(new_storage(on_fast_hash(target.store->keys))) {}
  ~Loader() { free_storage(staged_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Makes room for about n entries, of a response of body_bytes. Only a
  // hint: it may fail.
  void reserve(std::size_t n, std::size_t body_bytes);
  // Stores (kind, texts) unless it is refused or already staged. False when
  // memory ran out; the load must then be abandoned.
  bool offer(int kind, const Texts& texts) {
    if (staged_ == nullptr || (queued_ == kAhead && !insert_oldest())) return false;
    // Filled member by member: a whole ItemKey built apart and copied in
    // stalls on store forwarding, at a cost the profile shows.
    Pending& p = ring_[(head_ + queued_) % kAhead];
    p.key.kind = kind;
    p.key.id = texts.id;
    p.key.hash = hash_of(staged_->keys, kind, texts.id);
    p.key.keyed = staged_->keys.keyed;
    p.texts = texts;
    staged_->index.prefetch(p.key.hash);
    ++queued_;
    return true;
  }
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
  Storage* staged_;       // NULL when it could not be had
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
