// The wishlist store: an array of items in insertion order, unique by
// (kind, item id), with an open-addressing hash index beside it so that
// lookups and the duplicate test of an insertion take expected O(1), and a
// removal O(1) amortised: it leaves a dead slot, and the array is compacted
// once the dead outnumber the live.
#include "store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarvo {
namespace {

// A context holds at most INT_MAX items: counts and slots are ints outside.
constexpr std::size_t kMaxItems = INT_MAX;
// The largest capacity: slots are 32 bits, and the index has twice as many
// positions as the array has slots.
constexpr std::size_t kMaxCap = std::size_t{1} << 31;
// The capacity a context starts with and doubles from.
constexpr std::size_t kFirstCap = 16;
// A load reserves room for at most this many entries before it has seen
// them: a response may repeat one entry millions of times. Beyond it the
// staged items grow by doubling, carrying their hashes.
constexpr std::size_t kMaxReserve = std::size_t{1} << 16;
// An insertion this far from its home position switches the index to the
// keyed hash. Measured with bench/switch_odds.cpp: random 40-character ids
// toggled in until the index was half full (its most), 20 runs each at 2^20,
// 2^21, 2^22 and 2^23 ids, reached at most 53, 58, 55 and 64 positions, and
// none switched; sequential ("trk-N"), numeric and UUID-like ids, 5 runs
// each at 2^20, 2^22 and 2^23, reached at most 66.
// At a former threshold of 48, 1M ids already passed it. Crafted ids all
// share a home and reach it at once.
constexpr std::size_t kMaxDisplacement = 96;

// ---- The index ----------------------------------------------------------------

constexpr std::size_t kGroup = 8;      // positions read as one word
constexpr std::uint8_t kEmpty = 0x80;  // a filled position holds 7 hash bits
constexpr std::uint64_t kLsbs = 0x0101010101010101ULL;
constexpr std::uint64_t kMsbs = 0x8080808080808080ULL;

// Control bytes i .. i + 7 as one word, the byte of position i lowest.
std::uint64_t group_at(const std::uint8_t* ctrl, std::size_t i) {
  std::uint64_t g;
  std::memcpy(&g, ctrl + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  g = __builtin_bswap64(g);
#endif
  return g;
}

// The high bit of each byte of g equal to h7. A byte just above a true
// match may be flagged too; every candidate is compared anyway.
std::uint64_t matching(std::uint64_t g, std::uint8_t h7) {
  const std::uint64_t x = g ^ (kLsbs * h7);
  return (x - kLsbs) & ~x & kMsbs;
}

std::uint64_t empties(std::uint64_t g) { return g & kMsbs; }

std::size_t byte_at(std::uint64_t bits) { return static_cast<std::size_t>(__builtin_ctzll(bits)) >> 3; }

std::uint8_t h7_of(std::uint32_t hash) { return static_cast<std::uint8_t>(hash & 0x7f); }

std::size_t home_of(const Index& x, std::uint32_t hash) {
  return static_cast<std::size_t>(hash >> x.shift);
}

void set_ctrl(const Index& x, std::size_t i, std::uint8_t v) {
  x.ctrl[i] = v;
  if (i < kGroup - 1) x.ctrl[x.size + i] = v;  // the copy past the end
}

// An empty index of size positions (a power of two, at least kGroup), or
// one with no positions when out of memory.
Index new_index(std::size_t size) {
  std::size_t ids = 0, bytes = 0;
  if (__builtin_mul_overflow(size, sizeof(const char*), &ids) ||
      __builtin_add_overflow(ids, size + kGroup - 1, &bytes)) {
    return Index{};
  }
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return Index{};
  Index x;
  x.ids = reinterpret_cast<const char**>(block);
  x.ctrl = reinterpret_cast<std::uint8_t*>(block + ids);
  x.size = size;
  x.shift = 32 - __builtin_ctzll(size);
  std::memset(x.ctrl, kEmpty, size + kGroup - 1);
  return x;
}

void free_index(Index* x) {
  std::free(x->ids);
  *x = Index{};
}

// The block's header before the id: [slot: 4][id length: 4][kind: 1].
constexpr std::size_t kHeader = 9;

// The slot recorded in the block of the id at p.
std::uint32_t slot_at(const char* id) {
  std::uint32_t slot;
  std::memcpy(&slot, id - kHeader, 4);
  return slot;
}

void set_slot(const char* id, std::size_t slot) {
  const auto s = static_cast<std::uint32_t>(slot);
  std::memcpy(const_cast<char*>(id) - kHeader, &s, 4);
}

// The length first: a stored id of another length is never read past.
bool id_matches(const char* stored, const ItemKey& key) {
  std::uint32_t len;
  std::memcpy(&len, stored - 5, 4);
  return len == key.id.size() &&
         (static_cast<unsigned char>(stored[-1]) & ~kPooled) == key.kind &&
         std::memcmp(stored, key.id.data(), len) == 0;
}

// The slot holding key, or -1. *pos receives its index position, or the
// empty position where it would go.
std::ptrdiff_t probe(const Storage& s, const ItemKey& key, std::size_t* pos) {
  const Index& x = s.index;
  if (x.size == 0) return -1;
  const std::size_t mask = x.size - 1;
  const std::uint8_t h7 = h7_of(key.hash);
  for (std::size_t i = home_of(x, key.hash);; i = (i + kGroup) & mask) {
    const std::uint64_t g = group_at(x.ctrl, i);
    const std::uint64_t empty = empties(g);
    std::uint64_t m = matching(g, h7);
    if (empty != 0) m &= (empty & (0 - empty)) - 1;  // only before the first empty
    for (; m != 0; m &= m - 1) {
      const std::size_t p = (i + byte_at(m)) & mask;
      if (id_matches(x.ids[p], key)) {
        *pos = p;
        return static_cast<std::ptrdiff_t>(slot_at(x.ids[p]));
      }
    }
    if (empty != 0) {
      *pos = (i + byte_at(empty)) & mask;
      return -1;
    }
  }
}

// Puts id (of an item with hash) into the first empty position of x from
// its home; returns the position.
std::size_t place(const Index& x, std::uint32_t hash, const char* id) {
  const std::size_t mask = x.size - 1;
  for (std::size_t i = home_of(x, hash);; i = (i + kGroup) & mask) {
    const std::uint64_t empty = empties(group_at(x.ctrl, i));
    if (empty != 0) {
      const std::size_t p = (i + byte_at(empty)) & mask;
      set_ctrl(x, p, h7_of(hash));
      x.ids[p] = id;
      return p;
    }
  }
}

// Empties position pos by shifting later positions of its cluster back,
// so that no tombstones build up under repeated toggles.
void erase_position(const Storage& s, std::size_t pos) {
  const Index& x = s.index;
  const std::size_t mask = x.size - 1;
  std::size_t hole = pos;
  for (std::size_t k = (pos + 1) & mask; x.ctrl[k] != kEmpty; k = (k + 1) & mask) {
    const std::size_t home = home_of(x, s.items[slot_at(x.ids[k])].hash);
    if (((k - home) & mask) >= ((k - hole) & mask)) {
      set_ctrl(x, hole, x.ctrl[k]);
      x.ids[hole] = x.ids[k];
      hole = k;
    }
  }
  set_ctrl(x, hole, kEmpty);
}

// Takes fresh (filled) as s's index.
void adopt_index(Storage* s, const Index& fresh) {
  free_index(&s->index);
  s->index = fresh;
}

// ---- The array ------------------------------------------------------------------

// Moves the live items down over the dead slots, in order, and tells each
// moved item's block its new slot. The index holds ids, which stay put.
void compact(Storage* s) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < s->used; ++from) {
    const wish_item_t& w = s->items[from];
    if (w.item_id == nullptr) continue;
    if (from != to) {
      s->items[to] = w;
      set_slot(w.item_id, to);
    }
    ++to;
  }
  s->used = to;
}

// Gives the array new_cap slots (at least count) and a fresh index of twice
// that, placing every item by the hash it carries: no id is hashed again.
// Serves growth and fitting alike. On failure nothing has changed.
bool resize(Storage* s, std::size_t new_cap) {
  // Checked: on a 32-bit target new_cap * sizeof(wish_item_t) overflows long
  // before memory runs out.
  std::size_t item_bytes = 0;
  if (new_cap > kMaxCap || __builtin_mul_overflow(new_cap, sizeof(wish_item_t), &item_bytes)) {
    return false;
  }
  const Index fresh = new_index(2 * new_cap);
  if (fresh.size == 0) return false;
  if (s->used > s->count) compact(s);
  auto* items = static_cast<wish_item_t*>(std::realloc(s->items, item_bytes));
  if (items == nullptr) {
    std::free(fresh.ids);
    return false;
  }
  s->items = items;
  s->cap = new_cap;
  for (std::size_t i = 0; i < s->used; ++i) place(fresh, items[i].hash, items[i].item_id);
  adopt_index(s, fresh);
  return true;
}

// Rebuilds the index under the keyed hash. Without memory for it, the fast
// hash stays and a later insertion tries again.
void switch_to_keyed_hash(Storage* s) {
  const Index fresh = new_index(s->index.size);
  if (fresh.size == 0) return;
  s->keys.keyed = true;
  for (std::size_t i = 0; i < s->used; ++i) {
    wish_item_t& w = s->items[i];
    if (w.item_id == nullptr) continue;
    w.hash = hash_of(s->keys, kind_of(w), std::string_view(w.item_id, w.id_len));
    place(fresh, w.hash, w.item_id);
  }
  adopt_index(s, fresh);
}

// The capacity that growth by doubling from kFirstCap gives for n items.
std::size_t capacity_for(std::size_t n) {
  if (n == 0) return 0;
  std::size_t cap = kFirstCap;
  while (cap < n) cap *= 2;
  return cap;
}

// ---- Insertion and removal --------------------------------------------------------

// Fills w with one block holding the slot, the kind and the three texts,
// from the heap or the arena; false when out of memory or a text is too
// long to count in 32 bits.
bool make_item(Storage* s, wish_item_t* w, std::size_t slot, int kind, const Texts& t,
               std::uint32_t hash, bool pooled) {
  constexpr std::size_t kLimit = UINT32_MAX;
  if (t.id.size() > kLimit || t.title.size() > kLimit || t.artist.size() > kLimit) return false;
  std::size_t bytes = t.id.size() + kHeader + 3;  // and three NULs
  if (__builtin_add_overflow(bytes, t.title.size(), &bytes) ||
      __builtin_add_overflow(bytes, t.artist.size(), &bytes)) {
    return false;
  }
  char* at = pooled ? s->arena.allocate(bytes) : static_cast<char*>(std::malloc(bytes));
  if (at == nullptr) return false;
  if (!pooled) ++s->heap_blocks;
  const auto slot32 = static_cast<std::uint32_t>(slot);
  const auto len32 = static_cast<std::uint32_t>(t.id.size());
  std::memcpy(at, &slot32, 4);
  std::memcpy(at + 4, &len32, 4);
  at[8] = static_cast<char>(kind | (pooled ? kPooled : 0));
  char* id = at + kHeader;
  std::memcpy(id, t.id.data(), t.id.size());
  id[t.id.size()] = '\0';
  char* title = id + t.id.size() + 1;
  std::memcpy(title, t.title.data(), t.title.size());
  title[t.title.size()] = '\0';
  char* artist = title + t.title.size() + 1;
  std::memcpy(artist, t.artist.data(), t.artist.size());
  artist[t.artist.size()] = '\0';
  *w = wish_item_t{id, hash, static_cast<std::uint32_t>(t.id.size()),
                   static_cast<std::uint32_t>(t.title.size()),
                   static_cast<std::uint32_t>(t.artist.size())};
  return true;
}

// The result of an insertion.
enum class AddResult { kAdded, kPresent, kRejected, kNoMemory };

// Appends key, known to be absent (its probe ended at the free position
// pos), with texts (texts.id is key.id).
AddResult append_absent(Storage* s, const ItemKey& key, std::size_t pos, const Texts& t,
                        bool pooled) {
  if (s->count >= kMaxItems) return AddResult::kNoMemory;
  if (s->used == s->cap) {
    if (s->used > s->count) {
      compact(s);  // room without growing; the index holds ids, so pos stands
    } else {
      if (!resize(s, s->cap == 0 ? kFirstCap : 2 * s->cap)) return AddResult::kNoMemory;
      probe(*s, key, &pos);  // the index moved: find the free position again
    }
  }
  wish_item_t* w = &s->items[s->used];
  if (!make_item(s, w, s->used, key.kind, t, key.hash, pooled)) return AddResult::kNoMemory;
  set_ctrl(s->index, pos, h7_of(key.hash));
  s->index.ids[pos] = w->item_id;
  ++s->used;
  ++s->count;
  const std::size_t displacement = (pos - home_of(s->index, key.hash)) & (s->index.size - 1);
  if (displacement > kMaxDisplacement && !s->keys.keyed) switch_to_keyed_hash(s);
  return AddResult::kAdded;
}

// The one insertion path of loads: stores key (made on s) with texts
// (texts.id is key.id) unless it is refused or present.
AddResult add_item(Storage* s, const ItemKey& key, const Texts& t, bool pooled) {
  if (key.kind < 0 || t.id.empty()) return AddResult::kRejected;
  std::size_t pos = 0;
  if (probe(*s, key, &pos) >= 0) return AddResult::kPresent;
  return append_absent(s, key, pos, t, pooled);
}

// Releases an item's block, unless it lives in the arena.
void release_block(Storage* s, const wish_item_t& w) {
  if ((static_cast<unsigned char>(w.item_id[-1]) & kPooled) == 0) {
    std::free(const_cast<char*>(w.item_id) - kHeader);
    --s->heap_blocks;
  }
}

// Removes the item in slot, found at index position pos. Its slot goes
// dead; trailing dead slots are given back at once, and the array is
// compacted when the dead outnumber the live, so a run of removals costs
// amortised O(1) each, from wherever they come.
void remove_item(Storage* s, std::size_t slot, std::size_t pos) {
  erase_position(*s, pos);
  release_block(s, s->items[slot]);
  s->items[slot].item_id = nullptr;
  --s->count;
  while (s->used > 0 && s->items[s->used - 1].item_id == nullptr) --s->used;
  if (s->used - s->count > s->count) compact(s);
}

// The texts of a toggle, for the id already measured; NULL title and
// artist become "".
Texts texts_of(std::string_view item_id, const char* title, const char* artist) {
  return Texts{item_id, title != nullptr ? title : "", artist != nullptr ? artist : ""};
}

}  // namespace

// ---- The context --------------------------------------------------------------

int kind_index(std::string_view kind) {
  // By length first: each length leaves at most two candidates.
  switch (kind.size()) {
    case 5:
      return kind == kKinds[0] ? 0 : kind == kKinds[1] ? 1 : -1;
    case 6:
      return kind == kKinds[2] ? 2 : -1;
    case 8:
      return kind == kKinds[3] ? 3 : -1;
    default:
      return -1;
  }
}

int kind_index(const char* kind) {
  return kind != nullptr ? kind_index(std::string_view(kind)) : -1;
}

Storage::~Storage() { ctx_clear(this); }

void Storage::swap(Storage& o) {
  std::swap(items, o.items);
  std::swap(count, o.count);
  std::swap(used, o.used);
  std::swap(cap, o.cap);
  std::swap(heap_blocks, o.heap_blocks);
  std::swap(index, o.index);
  arena.swap(o.arena);
  std::swap(keys, o.keys);
}

void ctx_clear(Storage* s) {
  // Only toggled items have blocks of their own: a loaded store's are all
  // in the arena, and then its items are not visited.
  for (std::size_t i = 0; i < s->used && s->heap_blocks > 0; ++i) {
    if (s->items[i].item_id != nullptr) release_block(s, s->items[i]);
  }
  std::free(s->items);
  free_index(&s->index);
  s->arena.release();
  s->items = nullptr;
  s->count = s->used = s->cap = s->heap_blocks = 0;
}

ItemKey make_key(const Storage& s, int kind, std::string_view id) {
  return ItemKey{kind, id, hash_of(s.keys, kind, id), s.keys.keyed};
}

std::ptrdiff_t find_key(const Storage& s, const ItemKey& key) {
  std::size_t pos = 0;
  return probe(s, key, &pos);
}

int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  if (ctx == nullptr || item_id == nullptr) return -1;
  const int k = kind_index(kind);
  if (k < 0) return -1;
  return static_cast<int>(find_key(ctx->store, make_key(ctx->store, k, item_id)));
}

std::size_t longest_probe_run(const Storage& s) {
  std::size_t longest = 0;
  const std::size_t mask = s.index.size - 1;
  for (std::size_t i = 0; i < s.index.size; ++i) {
    if (s.index.ctrl[i] == kEmpty) continue;
    const std::size_t home = home_of(s.index, s.items[slot_at(s.index.ids[i])].hash);
    longest = std::max(longest, (i - home) & mask);
  }
  return longest;
}

std::uint32_t slot_of(const wish_item_t& w) { return slot_at(w.item_id); }

// ---- Loads ----------------------------------------------------------------------

void Loader::reserve(std::size_t n) {
  const std::size_t cap = capacity_for(std::min(n, kMaxReserve));
  if (cap > staged_.cap) (void)resize(&staged_, cap);
}

bool Loader::insert_oldest() {
  Pending& p = ring_[head_];
  head_ = (head_ + 1) % kAhead;
  --queued_;
  // The index may have switched to the keyed hash since p was hashed.
  if (p.key.keyed != staged_.keys.keyed) p.key = make_key(staged_, p.key.kind, p.key.id);
  return add_item(&staged_, p.key, p.texts, true) != AddResult::kNoMemory;
}

bool Loader::offer(int kind, const Texts& texts) {
  if (queued_ == kAhead && !insert_oldest()) return false;
  // Filled member by member: a whole ItemKey built apart and copied in
  // stalls on store forwarding, at a cost the profile shows.
  Pending& p = ring_[(head_ + queued_) % kAhead];
  p.key.kind = kind;
  p.key.id = texts.id;
  p.key.hash = hash_of(staged_.keys, kind, texts.id);
  p.key.keyed = staged_.keys.keyed;
  p.texts = texts;
  if (staged_.index.size != 0) {
    // The probe reads the control word; storing writes an id pointer.
    const std::size_t home = home_of(staged_.index, p.key.hash);
    __builtin_prefetch(&staged_.index.ctrl[home], 1);
    __builtin_prefetch(&staged_.index.ids[home], 1);
  }
  ++queued_;
  return true;
}

bool Loader::commit(tarvo_ctx* target) {
  while (queued_ > 0) {
    if (!insert_oldest()) return false;
  }
  // A reservation may have made more room than the count needs. Fitting
  // cannot fail the load: without memory for it the room stays.
  const std::size_t want = capacity_for(staged_.count);
  if (want == 0) {
    ctx_clear(&staged_);
  } else if (want < staged_.cap) {
    (void)resize(&staged_, want);
  }
  // The staged items go to target; its old ones are released with the
  // loader.
  target->store.swap(staged_);
  ctx_clear(&staged_);
  return true;
}

}  // namespace tarvo

using tarvo::AddResult;

extern "C" {

tarvo_ctx* tarvo_create(void) {
  void* mem = std::malloc(sizeof(tarvo_ctx));
  return mem != nullptr ? new (mem) tarvo_ctx(tarvo::new_keys(mem)) : nullptr;
}

void tarvo_destroy(tarvo_ctx* ctx) {
  if (ctx == nullptr) return;
  ctx->~tarvo_ctx();
  std::free(ctx);
}

int tarvo_validate_kind(const char* kind) { return tarvo::kind_index(kind) >= 0 ? 0 : -1; }

int tarvo_is_wished(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  return tarvo::find_item(ctx, kind, item_id) >= 0 ? 1 : 0;
}

int tarvo_apply_local_toggle(tarvo_ctx* ctx, const char* kind, const char* item_id,
                             const char* title, const char* artist) {
  const int k = tarvo::kind_index(kind);
  if (ctx == nullptr || k < 0 || item_id == nullptr || item_id[0] == '\0') return -1;
  tarvo::Storage* s = &ctx->store;
  const tarvo::ItemKey key = tarvo::make_key(*s, k, item_id);
  std::size_t pos = 0;
  const std::ptrdiff_t slot = tarvo::probe(*s, key, &pos);
  if (slot >= 0) {
    tarvo::remove_item(s, static_cast<std::size_t>(slot), pos);
    return 0;
  }
  const tarvo::Texts t = tarvo::texts_of(key.id, title, artist);
  return tarvo::append_absent(s, key, pos, t, false) == AddResult::kAdded ? 1 : -1;
}

int tarvo_count(const tarvo_ctx* ctx) {
  return ctx != nullptr ? static_cast<int>(ctx->store.count) : 0;
}

}  // extern "C"
