// The wishlist store's interface to the rest of the library: the context
// and its items (read by the export), and the loader that the mine reader
// fills. Everything else about the store stays in store.cpp.
#ifndef TARVO_SRC_STORE_H
#define TARVO_SRC_STORE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal.h"

namespace tarvo {

// One wished item. Its texts live in one block: a byte holding the kind's
// index, then item_id, title and artist, each NUL-terminated, so item_id
// points one byte into the block. The block is a heap block of its own, or
// (for items a load stored) a piece of the context's text arena.
struct wish_item_t {
  char* item_id;
  char* title;
  char* artist;
  std::uint32_t position;  // where the index holds this item
  bool pooled;             // the block lives in the arena
};

inline int kind_of(const wish_item_t& w) { return static_cast<unsigned char>(w.item_id[-1]); }
inline const char* kind_text(const wish_item_t& w) { return kKinds[kind_of(w)].data(); }

// The texts of one insertion, already cut at their first NUL. Each view is
// followed in memory by a NUL.
struct Texts {
  std::string_view id;
  std::string_view title;
  std::string_view artist;
};

// Owns the texts of loaded items. A load stores many small texts that are
// all released together (by the next load, a clear or the context's end),
// so they are cut from a few chunks that grow geometrically instead of
// taking a heap block each: O(log n) allocations per load, one pass to free.
class Arena {
 public:
  Arena() = default;
  ~Arena() { release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // n bytes that live until release(), or NULL when out of memory.
  char* allocate(std::size_t n);
  // Frees every chunk.
  void release();
  void swap(Arena& other) {
    Chunk* t = head_;
    head_ = other.head_;
    other.head_ = t;
  }

 private:
  struct Chunk {  // its bytes follow the header
    Chunk* next;
    std::size_t size;
    std::size_t used;
  };
  Chunk* head_ = nullptr;  // newest first
};

// The keys of a context's index hash. Lookups start with a fast seeded
// hash; when an insertion meets a probe run longer than any random set of
// ids makes, the index is rebuilt under SipHash-1-3 with a secret key, so
// crafted ids cannot make lookups slow.
struct HashKeys {
  std::uint64_t seed;    // the fast hash's seed
  std::uint64_t sip[2];  // SipHash-1-3's key
  bool keyed;            // the index uses SipHash
};

// The index: index_size positions in three parallel arrays cut from one
// heap block (ids first). tags[i] is 0 for an empty position, else 32 bits
// of the key's hash (never 0); ids[i] is the item's id text and slots[i]
// its slot. A miss reads only tags; a hit reads a tag, an id pointer and the
// id's block, and no item record.
struct Index {
  const char** ids;
  std::uint32_t* tags;
  std::uint32_t* slots;
};

// A lookup key. hash (never 0) was made by make_key under keys with the
// given keyed.
struct ItemKey {
  int kind;  // index in kKinds, or -1 for no wish kind
  std::string_view id;
  std::uint32_t hash;
  bool keyed;
};

}  // namespace tarvo

// The context: items in insertion order, unique by (kind, item id), with an
// open-addressing index beside them. It owns its array, index and arena;
// its destructor releases them.
struct tarvo_ctx {
  tarvo::wish_item_t* items = nullptr;  // cap slots, the first count in use
  std::size_t count = 0;
  std::size_t cap = 0;
  tarvo::Index index{};  // index_size (2 * cap) positions
  std::size_t index_size = 0;
  tarvo::HashKeys keys{};
  tarvo::Arena pool;  // texts of loaded items

  explicit tarvo_ctx(const tarvo::HashKeys& k) : keys(k) {}
  ~tarvo_ctx();
  tarvo_ctx(const tarvo_ctx&) = delete;
  tarvo_ctx& operator=(const tarvo_ctx&) = delete;
};

namespace tarvo {

// The result of an insertion.
enum class AddResult { kAdded, kPresent, kRejected, kNoMemory };

// Empties ctx and releases its array, index and arena; it keeps its keys
// and is then as tarvo_create made it.
void ctx_clear(tarvo_ctx* ctx);

// The key of (kind, id) under ctx's hash keys.
ItemKey make_key(const tarvo_ctx& ctx, int kind, std::string_view id);
// The slot holding key, or -1.
std::ptrdiff_t find_key(const tarvo_ctx& ctx, const ItemKey& key);
// The slot of (kind, item_id), or -1, also for any NULL argument.
int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id);

// Builds the items of a load apart from the context they will replace, so
// that a load that fails leaves that context exactly as it was. Entries are
// offered in order and stored in that order, first one wins; a few are
// hashed ahead of their insertion so that the index's cache misses overlap.
// Whatever was not committed is released with the loader.
class Loader {
 public:
  explicit Loader(const tarvo_ctx& target) : staged_(target.keys) {}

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
  tarvo_ctx staged_;
  Pending ring_[kAhead];  // queued entries are ring_[(head_ + k) % kAhead]
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
};

}  // namespace tarvo

#endif  // TARVO_SRC_STORE_H
