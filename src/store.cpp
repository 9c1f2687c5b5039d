// The wishlist store: an array of items in insertion order, unique by
// (kind, item id), with an open-addressing hash index beside it so that
// lookups and the duplicate test of an insertion take expected O(1).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace tarvo {
namespace {

// A context holds at most INT_MAX items: counts and slots are ints outside.
constexpr std::size_t kMaxItems = INT_MAX;
// The largest capacity the 32-bit slot field of an index entry can address.
constexpr std::size_t kMaxCap = std::size_t{1} << 31;

// An index entry: the low 32 bits of the key's hash above, slot + 1 below.
// The hash half gives the home position (the mask never exceeds 32 bits)
// and filters most mismatches before an item is touched.
constexpr std::uint64_t kEmpty = 0;
inline std::uint32_t entry_hash(std::uint64_t e) { return static_cast<std::uint32_t>(e >> 32); }
inline std::size_t entry_slot1(std::uint64_t e) { return e & 0xffffffffu; }
inline std::uint64_t make_entry(std::uint32_t h, std::size_t slot) {
  return (std::uint64_t{h} << 32) | (slot + 1);
}

// ---- Hashing ------------------------------------------------------------

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The last 1 to 7 bytes of a key as one word, read without a loop.
std::uint64_t load_tail(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    v = a | (std::uint64_t{b} << 32);
  } else {
    v = static_cast<unsigned char>(p[0]) |
        (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
        (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  return v;
}

// ---- The index ----------------------------------------------------------

bool item_matches(const wish_item_t& w, const ItemKey& key) {
  const std::size_t n = key.id.size();
  return w.kind == kKinds[key.kind].data() &&  // kinds are the table's own texts
         std::strncmp(w.item_id, key.id.data(), n) == 0 && w.item_id[n] == '\0';
}

// The slot holding key, or -1. *pos receives the position of its entry, or
// of the empty entry where it would go. The index must exist.
std::ptrdiff_t probe(const tarvo_ctx* ctx, const ItemKey& key, std::size_t* pos) {
  const std::size_t mask = ctx->index_size - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t e = ctx->index[i];
    if (e == kEmpty) {
      *pos = i;
      return -1;
    }
    if (entry_hash(e) == key.hash && item_matches(ctx->items[entry_slot1(e) - 1], key)) {
      *pos = i;
      return static_cast<std::ptrdiff_t>(entry_slot1(e) - 1);
    }
  }
}

std::ptrdiff_t lookup(const tarvo_ctx* ctx, const ItemKey& key, std::size_t* pos) {
  return ctx->index_size == 0 ? -1 : probe(ctx, key, pos);
}

// Deletes the entry at pos by shifting later entries of its cluster back,
// so that no tombstones build up under repeated toggles. Items whose entry
// moves learn its new position.
void index_erase(tarvo_ctx* ctx, std::size_t pos) {
  const std::size_t mask = ctx->index_size - 1;
  std::size_t hole = pos;
  for (std::size_t k = (pos + 1) & mask; ctx->index[k] != kEmpty; k = (k + 1) & mask) {
    const std::uint64_t e = ctx->index[k];
    const std::size_t home = entry_hash(e) & mask;
    if (((k - home) & mask) >= ((k - hole) & mask)) {
      ctx->index[hole] = e;
      ctx->items[entry_slot1(e) - 1].entry = static_cast<std::uint32_t>(hole);
      hole = k;
    }
  }
  ctx->index[hole] = kEmpty;
}

// Fills the empty index fresh (a power-of-two size) from the current one.
// Entries carry their hash, so no key is hashed again.
void index_rehash(tarvo_ctx* ctx, std::uint64_t* fresh, std::size_t fresh_size) {
  const std::size_t mask = fresh_size - 1;
  for (std::size_t i = 0; i < ctx->index_size; ++i) {
    const std::uint64_t e = ctx->index[i];
    if (e == kEmpty) continue;
    std::size_t j = entry_hash(e) & mask;
    while (fresh[j] != kEmpty) j = (j + 1) & mask;
    fresh[j] = e;
    ctx->items[entry_slot1(e) - 1].entry = static_cast<std::uint32_t>(j);
  }
}

// Grows the array and the index to new_cap slots. On failure nothing has
// changed.
bool grow_to(tarvo_ctx* ctx, std::size_t new_cap) {
  // Checked: on a 32-bit target new_cap * sizeof(wish_item_t) overflows long
  // before memory runs out. calloc checks the index's product itself.
  std::size_t item_bytes = 0;
  if (new_cap > kMaxCap || !mul_size(new_cap, sizeof(wish_item_t), &item_bytes)) {
    return false;
  }
  const std::size_t index_size = 2 * new_cap;
  auto* index = static_cast<std::uint64_t*>(std::calloc(index_size, sizeof(std::uint64_t)));
  if (index == nullptr) return false;
  auto* items = static_cast<wish_item_t*>(std::realloc(ctx->items, item_bytes));
  if (items == nullptr) {
    std::free(index);
    return false;
  }
  ctx->items = items;
  index_rehash(ctx, index, index_size);
  std::free(ctx->index);
  ctx->cap = new_cap;
  ctx->index = index;
  ctx->index_size = index_size;
  return true;
}

// Appends text and its NUL at *at, advancing it; returns the copy.
char* put_text(char** at, std::string_view text) {
  char* start = *at;
  std::memcpy(start, text.data(), text.size());
  start[text.size()] = '\0';
  *at = start + text.size() + 1;
  return start;
}

// A block of n bytes from the context's text pool, or NULL. Chunks grow
// geometrically, so a load of n items makes O(log n) allocations.
char* pool_alloc(tarvo_ctx* ctx, std::size_t n) {
  constexpr std::size_t kFirstChunk = 64 << 10;
  constexpr std::size_t kMaxChunk = 64 << 20;
  TextChunk* c = ctx->pool;
  if (c == nullptr || c->size - c->used < n) {
    std::size_t size = c == nullptr ? kFirstChunk : std::min(2 * c->size, kMaxChunk);
    if (size < n) size = n;
    std::size_t bytes = 0;
    if (__builtin_add_overflow(size, sizeof(TextChunk), &bytes)) return nullptr;
    auto* fresh = static_cast<TextChunk*>(std::malloc(bytes));
    if (fresh == nullptr) return nullptr;
    *fresh = TextChunk{c, size, 0};
    ctx->pool = c = fresh;
  }
  char* p = reinterpret_cast<char*>(c + 1) + c->used;
  c->used += n;
  return p;
}

// Copies the item's three texts into one block, from the heap or the pool;
// false when out of memory.
bool make_item(tarvo_ctx* ctx, wish_item_t* w, int kind, const Texts& t, bool pooled) {
  std::size_t bytes = t.id.size() + 3;
  if (__builtin_add_overflow(bytes, t.title.size(), &bytes) ||
      __builtin_add_overflow(bytes, t.artist.size(), &bytes)) {
    return false;
  }
  char* at = pooled ? pool_alloc(ctx, bytes) : static_cast<char*>(std::malloc(bytes));
  if (at == nullptr) return false;
  w->kind = kKinds[kind].data();
  w->item_id = put_text(&at, t.id);
  w->title = put_text(&at, t.title);
  w->artist = put_text(&at, t.artist);
  w->pooled = pooled;
  return true;
}

// Appends key, known to be absent, whose free index entry is at pos.
AddResult append_key(tarvo_ctx* ctx, const ItemKey& key, std::size_t pos, const Texts& t,
                     bool pooled) {
  if (ctx->count >= kMaxItems) return AddResult::kNoMemory;
  if (ctx->count == ctx->cap) {
    if (!grow_to(ctx, ctx->cap == 0 ? kFirstCap : 2 * ctx->cap)) {
      return AddResult::kNoMemory;
    }
    lookup(ctx, key, &pos);  // the index moved: find the free entry again
  }
  wish_item_t* w = &ctx->items[ctx->count];
  if (!make_item(ctx, w, key.kind, t, pooled)) return AddResult::kNoMemory;
  ctx->index[pos] = make_entry(key.hash, ctx->count);
  w->entry = static_cast<std::uint32_t>(pos);
  ++ctx->count;
  return AddResult::kAdded;
}

AddResult insert_key(tarvo_ctx* ctx, const ItemKey& key, const Texts& t, bool pooled) {
  if (key.kind < 0 || t.id.empty()) return AddResult::kRejected;
  std::size_t pos = 0;
  if (lookup(ctx, key, &pos) >= 0) return AddResult::kPresent;
  return append_key(ctx, key, pos, t, pooled);
}

// The texts of an insertion; NULL title and artist become "".
Texts texts_of(const char* item_id, const char* title, const char* artist) {
  return Texts{item_id, title != nullptr ? title : "", artist != nullptr ? artist : ""};
}

// After the items behind slot `removed` moved down one place, makes their
// entries point at their new slots: through each moved item's entry
// position, or, when most of a small index would be touched anyway, in one
// sequential pass over it.
void index_shift_down(tarvo_ctx* ctx, std::size_t removed) {
  constexpr std::size_t kRandomVisitCost = 4;  // vs. one sequential visit
  const std::size_t moved = ctx->count - 1 - removed;
  if (moved < ctx->index_size / kRandomVisitCost) {
    for (std::size_t s = removed; s < removed + moved; ++s) {
      --ctx->index[ctx->items[s].entry];
    }
    return;
  }
  for (std::size_t i = 0; i < ctx->index_size; ++i) {
    if (entry_slot1(ctx->index[i]) > removed + 1) --ctx->index[i];
  }
}

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Seeded 64-bit hash of (kind index, item id) for the index.
std::uint64_t hash_key(std::uint64_t seed, int kind, std::string_view id) {
  // MurmurHash64A's construction: 8-byte words, multiply-xorshift mixing.
  // The last word overlaps the one before it rather than being assembled
  // byte by byte; the length is mixed in first, so this stays unambiguous.
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  auto mix = [](std::uint64_t h, std::uint64_t k) {
    k *= m;
    k ^= k >> r;
    k *= m;
    return (h ^ k) * m;
  };
  std::uint64_t h = (seed + static_cast<std::uint64_t>(kind)) ^ (id.size() * m);
  const char* p = id.data();
  const std::size_t n = id.size();
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h, load64(p + i));
    h = mix(h, load64(p + n - 8));
  } else if (n > 0) {
    h = mix(h, load_tail(p, n));
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

}  // namespace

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

char* dup_str(const char* s) {
  if (s == nullptr) s = "";
  const std::size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
}

void item_clear(wish_item_t* w) {
  // The one block that holds id, title and artist; pooled ones go with the
  // pool, and kind is the library's own constant.
  if (!w->pooled) std::free(w->item_id);
  w->kind = w->item_id = w->title = w->artist = nullptr;
}

void ctx_clear(tarvo_ctx* ctx) {
  for (std::size_t i = 0; i < ctx->count; ++i) item_clear(&ctx->items[i]);
  std::free(ctx->items);
  std::free(ctx->index);
  while (ctx->pool != nullptr) {
    TextChunk* next = ctx->pool->next;
    std::free(ctx->pool);
    ctx->pool = next;
  }
  ctx->items = nullptr;
  ctx->index = nullptr;
  ctx->count = ctx->cap = ctx->index_size = 0;
}

int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  if (ctx == nullptr || item_id == nullptr) return -1;
  const int k = kind_index(kind);
  if (k < 0) return -1;
  std::size_t pos = 0;
  return static_cast<int>(lookup(ctx, make_key(ctx, k, item_id), &pos));
}

ItemKey make_key(const tarvo_ctx* ctx, int kind, std::string_view id) {
  const std::uint64_t h = hash_key(ctx->seed, kind, id);
  return ItemKey{kind, id, static_cast<std::uint32_t>(h ^ (h >> 32))};
}

void prefetch_key(const tarvo_ctx* ctx, const ItemKey& key) {
  if (ctx->index_size != 0) {
    __builtin_prefetch(&ctx->index[key.hash & (ctx->index_size - 1)]);
  }
}

AddResult insert_item(tarvo_ctx* ctx, const char* kind, const char* item_id, const char* title,
                      const char* artist) {
  if (item_id == nullptr) return AddResult::kRejected;
  const Texts t = texts_of(item_id, title, artist);
  return insert_key(ctx, make_key(ctx, kind_index(kind), t.id), t, false);
}

AddResult insert_pooled(tarvo_ctx* ctx, const ItemKey& key, const Texts& t) {
  return insert_key(ctx, key, t, true);
}

int add_item(tarvo_ctx* ctx, const char* kind, const char* item_id, const char* title,
             const char* artist) {
  const AddResult r = insert_item(ctx, kind, item_id, title, artist);
  return r == AddResult::kAdded || r == AddResult::kPresent ? 0 : -1;
}

bool reserve_items(tarvo_ctx* ctx, std::size_t n) {
  if (n <= ctx->cap) return true;
  if (n > kMaxCap) return false;
  std::size_t cap = ctx->cap == 0 ? kFirstCap : ctx->cap;
  while (cap < n) cap *= 2;
  return grow_to(ctx, cap);
}

void fit_capacity(tarvo_ctx* ctx) {
  std::size_t want = 0;
  if (ctx->count > 0) {
    want = kFirstCap;
    while (want < ctx->count) want *= 2;
  }
  if (want >= ctx->cap) return;
  if (want == 0) {
    ctx_clear(ctx);
    return;
  }
  // Either step may fail and leave more room than needed; both keep the
  // context consistent (an index larger than twice the capacity is fine).
  auto* items = static_cast<wish_item_t*>(std::realloc(ctx->items, want * sizeof(wish_item_t)));
  if (items == nullptr) return;
  ctx->items = items;
  ctx->cap = want;
  auto* index = static_cast<std::uint64_t*>(std::calloc(2 * want, sizeof(std::uint64_t)));
  if (index == nullptr) return;
  index_rehash(ctx, index, 2 * want);
  std::free(ctx->index);
  ctx->index = index;
  ctx->index_size = 2 * want;
}

void ctx_move(tarvo_ctx* to, tarvo_ctx* from) {
  *to = *from;
  *from = tarvo_ctx{};
  from->seed = to->seed;
}

namespace {

// Removes slot i, keeping the order of the later items.
void remove_slot(tarvo_ctx* ctx, std::size_t i) {
  index_erase(ctx, ctx->items[i].entry);
  item_clear(&ctx->items[i]);
  if (i + 1 < ctx->count) {
    std::memmove(&ctx->items[i], &ctx->items[i + 1], (ctx->count - i - 1) * sizeof(wish_item_t));
    index_shift_down(ctx, i);
  }
  --ctx->count;
}

}  // namespace

}  // namespace tarvo

using tarvo::AddResult;

extern "C" {

tarvo_ctx* tarvo_create(void) {
  auto* ctx = static_cast<tarvo_ctx*>(std::calloc(1, sizeof(tarvo_ctx)));
  if (ctx != nullptr) {
    // Per-context seed from two randomised addresses, so that ids crafted
    // to collide under one seed do not collide in another process.
    const auto here = reinterpret_cast<std::uintptr_t>(&ctx);
    const auto heap = reinterpret_cast<std::uintptr_t>(ctx);
    ctx->seed = tarvo::mix64(heap ^ (std::uint64_t{here} << 29));
  }
  return ctx;
}

void tarvo_destroy(tarvo_ctx* ctx) {
  if (ctx == nullptr) return;
  tarvo::ctx_clear(ctx);
  std::free(ctx);
}

int tarvo_validate_kind(const char* kind) { return tarvo::kind_index(kind) >= 0 ? 0 : -1; }

int tarvo_is_wished(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  return tarvo::find_item(ctx, kind, item_id) >= 0 ? 1 : 0;
}

int tarvo_apply_local_toggle(tarvo_ctx* ctx, const char* kind, const char* item_id,
                             const char* title, const char* artist) {
  const int k = tarvo::kind_index(kind);
  if (ctx == nullptr || k < 0 || item_id == nullptr || item_id[0] == '\0') {
    return -1;
  }
  const tarvo::ItemKey key = tarvo::make_key(ctx, k, item_id);
  std::size_t pos = 0;
  const std::ptrdiff_t slot = tarvo::lookup(ctx, key, &pos);
  if (slot >= 0) {
    tarvo::remove_slot(ctx, static_cast<std::size_t>(slot));
    return 0;
  }
  const tarvo::Texts t = tarvo::texts_of(item_id, title, artist);
  return tarvo::append_key(ctx, key, pos, t, false) == AddResult::kAdded ? 1 : -1;
}

int tarvo_count(const tarvo_ctx* ctx) { return ctx != nullptr ? static_cast<int>(ctx->count) : 0; }

}  // extern "C"
