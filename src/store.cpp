// The wishlist store: an array of items in insertion order, unique by
// (kind, item id), with an open-addressing hash index beside it so that
// lookups and the duplicate test of an insertion take expected O(1).
#include "store.h"

#include <sys/random.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "siphash.h"

namespace tarvo {
namespace {

// A context holds at most INT_MAX items: counts and slots are ints outside.
constexpr std::size_t kMaxItems = INT_MAX;
// The largest capacity the index's 32-bit slots and positions can address.
constexpr std::size_t kMaxCap = std::size_t{1} << 31;
// The capacity a context starts with and doubles from.
constexpr std::size_t kFirstCap = 16;
// A reservation never exceeds this: a response may repeat one entry
// millions of times, and the capacity is fitted to the count afterwards.
constexpr std::size_t kMaxReserve = std::size_t{1} << 20;
// An insertion this far from its home position switches the index to the
// keyed hash. At a load factor of at most 1/2, random ids reach it with a
// probability far below 2^-40 per insertion; crafted ones reach it at once.
constexpr std::size_t kMaxDisplacement = 48;

// ---- Hashing --------------------------------------------------------------

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The last 1 to 7 bytes of a key as one word, read without a loop.
std::uint64_t load_tail(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | (std::uint64_t{b} << 32);
  }
  return static_cast<unsigned char>(p[0]) |
         (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The fast hash: MurmurHash64A's construction over 8-byte words, the last
// word overlapping the one before it; the length is mixed in first. It has
// seed-independent collisions (flipping bit 63 of the mixed word in an even
// number of blocks cancels out), which the switch to SipHash answers.
std::uint64_t fast_hash(std::uint64_t seed, int kind, std::string_view id) {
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

// SipHash-1-3 of the id, keyed per kind.
std::uint64_t keyed_hash(const HashKeys& keys, int kind, std::string_view id) {
  const std::uint64_t key[2] = {keys.sip[0] + static_cast<std::uint64_t>(kind), keys.sip[1]};
  return siphash<1, 3>(key, id);
}

// Fresh keys from the platform's random source. Should it fail (a kernel
// without getrandom), they come from two randomised addresses instead:
// still distinct per context and process, only not secret.
HashKeys new_keys(const void* ctx) {
  std::uint64_t words[3];
  if (getrandom(words, sizeof words, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof words)) {
    const auto here = reinterpret_cast<std::uintptr_t>(&words);
    const auto heap = reinterpret_cast<std::uintptr_t>(ctx);
    words[0] = mix64(heap ^ (std::uint64_t{here} << 29));
    words[1] = mix64(words[0] + 0x9e3779b97f4a7c15ULL);
    words[2] = mix64(words[1] + 0x9e3779b97f4a7c15ULL);
  }
  return HashKeys{words[0], {words[1], words[2]}, false};
}

// 32 bits of h for the index, never 0 (which marks an empty position).
std::uint32_t tag_of(std::uint64_t h) {
  const auto t = static_cast<std::uint32_t>(h ^ (h >> 32));
  return t != 0 ? t : 1;
}

// The index tag of (kind, id) under ctx's current hash.
std::uint32_t hash_of(const tarvo_ctx& ctx, int kind, std::string_view id) {
  return tag_of(ctx.keys.keyed ? keyed_hash(ctx.keys, kind, id)
                               : fast_hash(ctx.keys.seed, kind, id));
}

}  // namespace

ItemKey make_key(const tarvo_ctx& ctx, int kind, std::string_view id) {
  return ItemKey{kind, id, hash_of(ctx, kind, id), ctx.keys.keyed};
}

// ---- Text arena -----------------------------------------------------------

char* Arena::allocate(std::size_t n) {
  constexpr std::size_t kFirstChunk = 64 << 10;
  constexpr std::size_t kMaxChunk = 64 << 20;
  Chunk* c = head_;
  if (c == nullptr || c->size - c->used < n) {
    std::size_t size = c == nullptr ? kFirstChunk : std::min(2 * c->size, kMaxChunk);
    if (size < n) size = n;
    std::size_t bytes = 0;
    if (__builtin_add_overflow(size, sizeof(Chunk), &bytes)) return nullptr;
    auto* fresh = static_cast<Chunk*>(std::malloc(bytes));
    if (fresh == nullptr) return nullptr;
    *fresh = Chunk{c, size, 0};
    head_ = c = fresh;
  }
  char* p = reinterpret_cast<char*>(c + 1) + c->used;
  c->used += n;
  return p;
}

void Arena::release() {
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    std::free(head_);
    head_ = next;
  }
}

// ---- The index --------------------------------------------------------------

namespace {

std::size_t home_of(const tarvo_ctx& ctx, std::uint32_t tag) { return tag & (ctx.index_size - 1); }

// An empty index of size positions, or all NULL when out of memory.
Index new_index(std::size_t size) {
  // 16 bytes a position: calloc checks the product.
  auto* block = static_cast<char*>(std::calloc(size, sizeof(char*) + 2 * sizeof(std::uint32_t)));
  if (block == nullptr) return Index{};
  auto* tags = reinterpret_cast<std::uint32_t*>(block + size * sizeof(char*));
  return Index{reinterpret_cast<const char**>(block), tags, tags + size};
}

bool id_matches(const char* stored, const ItemKey& key) {
  const std::size_t n = key.id.size();
  return static_cast<unsigned char>(stored[-1]) == key.kind &&
         std::strncmp(stored, key.id.data(), n) == 0 && stored[n] == '\0';
}

// The slot holding key, or -1. *pos receives its index position, or the
// empty position where it would go.
std::ptrdiff_t probe(const tarvo_ctx& ctx, const ItemKey& key, std::size_t* pos) {
  if (ctx.index_size == 0) return -1;
  const Index& x = ctx.index;
  const std::size_t mask = ctx.index_size - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t t = x.tags[i];
    if (t == 0) {
      *pos = i;
      return -1;
    }
    if (t == key.hash && id_matches(x.ids[i], key)) {
      *pos = i;
      return static_cast<std::ptrdiff_t>(x.slots[i]);
    }
  }
}

// Fills position i of x and tells the item there where it is.
void set_position(tarvo_ctx* ctx, const Index& x, std::size_t i, std::uint32_t tag, const char* id,
                  std::uint32_t slot) {
  x.tags[i] = tag;
  x.ids[i] = id;
  x.slots[i] = slot;
  ctx->items[slot].position = static_cast<std::uint32_t>(i);
}

// Empties position pos by shifting later positions of its cluster back,
// so that no tombstones build up under repeated toggles.
void index_erase(tarvo_ctx* ctx, std::size_t pos) {
  const Index& x = ctx->index;
  const std::size_t mask = ctx->index_size - 1;
  std::size_t hole = pos;
  for (std::size_t k = (pos + 1) & mask; x.tags[k] != 0; k = (k + 1) & mask) {
    const std::size_t home = home_of(*ctx, x.tags[k]);
    if (((k - home) & mask) >= ((k - hole) & mask)) {
      set_position(ctx, x, hole, x.tags[k], x.ids[k], x.slots[k]);
      hole = k;
    }
  }
  x.tags[hole] = 0;
}

// Puts an item's tag, id and slot into the first empty position of x (size
// positions) from its home.
void place(tarvo_ctx* ctx, const Index& x, std::size_t size, std::uint32_t tag, const char* id,
           std::uint32_t slot) {
  const std::size_t mask = size - 1;
  std::size_t j = tag & mask;
  while (x.tags[j] != 0) j = (j + 1) & mask;
  set_position(ctx, x, j, tag, id, slot);
}

// Takes x (size positions, filled) as the context's index.
void adopt_index(tarvo_ctx* ctx, const Index& x, std::size_t size) {
  std::free(ctx->index.ids);
  ctx->index = x;
  ctx->index_size = size;
}

// Gives the array new_cap slots (at least count) and a fresh index of twice
// that, carrying every position over by its tag: no key is hashed again. Serves
// growth and fitting alike. On failure nothing has changed.
bool resize(tarvo_ctx* ctx, std::size_t new_cap) {
  // Checked: on a 32-bit target new_cap * sizeof(wish_item_t) overflows long
  // before memory runs out.
  std::size_t item_bytes = 0;
  if (new_cap > kMaxCap || __builtin_mul_overflow(new_cap, sizeof(wish_item_t), &item_bytes)) {
    return false;
  }
  const std::size_t size = 2 * new_cap;
  const Index fresh = new_index(size);
  if (fresh.ids == nullptr) return false;
  auto* items = static_cast<wish_item_t*>(std::realloc(ctx->items, item_bytes));
  if (items == nullptr) {
    std::free(fresh.ids);
    return false;
  }
  ctx->items = items;
  ctx->cap = new_cap;
  const Index& old = ctx->index;
  for (std::size_t i = 0; i < ctx->index_size; ++i) {
    if (old.tags[i] != 0) place(ctx, fresh, size, old.tags[i], old.ids[i], old.slots[i]);
  }
  adopt_index(ctx, fresh, size);
  return true;
}

// Rebuilds the index under the keyed hash. Without memory for it, the fast
// hash stays and a later insertion tries again.
void switch_to_keyed_hash(tarvo_ctx* ctx) {
  const Index fresh = new_index(ctx->index_size);
  if (fresh.ids == nullptr) return;
  ctx->keys.keyed = true;
  for (std::size_t s = 0; s < ctx->count; ++s) {
    const wish_item_t& w = ctx->items[s];
    const ItemKey key = make_key(*ctx, kind_of(w), w.item_id);
    place(ctx, fresh, ctx->index_size, key.hash, w.item_id, static_cast<std::uint32_t>(s));
  }
  adopt_index(ctx, fresh, ctx->index_size);
}

// The capacity that growth by doubling from kFirstCap gives for n items.
std::size_t capacity_for(std::size_t n) {
  if (n == 0) return 0;
  std::size_t cap = kFirstCap;
  while (cap < n) cap *= 2;
  return cap;
}

// ---- Insertion and removal ------------------------------------------------------

// Appends text and its NUL at *at, advancing it; returns the copy.
char* put_text(char** at, std::string_view text) {
  char* start = *at;
  std::memcpy(start, text.data(), text.size());
  start[text.size()] = '\0';
  *at = start + text.size() + 1;
  return start;
}

// Fills w with one block holding the kind and the three texts, from the
// heap or the arena; false when out of memory.
bool make_item(tarvo_ctx* ctx, wish_item_t* w, int kind, const Texts& t, bool pooled) {
  std::size_t bytes = t.id.size() + 4;  // the kind's byte and three NULs
  if (__builtin_add_overflow(bytes, t.title.size(), &bytes) ||
      __builtin_add_overflow(bytes, t.artist.size(), &bytes)) {
    return false;
  }
  char* at = pooled ? ctx->pool.allocate(bytes) : static_cast<char*>(std::malloc(bytes));
  if (at == nullptr) return false;
  *at++ = static_cast<char>(kind);
  w->item_id = put_text(&at, t.id);
  w->title = put_text(&at, t.title);
  w->artist = put_text(&at, t.artist);
  w->pooled = pooled;
  return true;
}

// Appends key, known to be absent (its probe ended at the free position
// pos), with texts (texts.id is key.id).
AddResult append_absent(tarvo_ctx* ctx, const ItemKey& key, std::size_t pos, const Texts& t,
                        bool pooled) {
  if (ctx->count >= kMaxItems) return AddResult::kNoMemory;
  if (ctx->count == ctx->cap) {
    if (!resize(ctx, ctx->cap == 0 ? kFirstCap : 2 * ctx->cap)) return AddResult::kNoMemory;
    probe(*ctx, key, &pos);  // the index moved: find the free position again
  }
  wish_item_t* w = &ctx->items[ctx->count];
  if (!make_item(ctx, w, key.kind, t, pooled)) return AddResult::kNoMemory;
  set_position(ctx, ctx->index, pos, key.hash, w->item_id, static_cast<std::uint32_t>(ctx->count));
  ++ctx->count;
  const std::size_t displacement = (pos - home_of(*ctx, key.hash)) & (ctx->index_size - 1);
  if (displacement > kMaxDisplacement && !ctx->keys.keyed) switch_to_keyed_hash(ctx);
  return AddResult::kAdded;
}

// The one insertion path, for toggles and loads: stores key (made on ctx)
// with texts (texts.id is key.id) unless it is refused or present.
AddResult add_item(tarvo_ctx* ctx, const ItemKey& key, const Texts& t, bool pooled) {
  if (key.kind < 0 || t.id.empty()) return AddResult::kRejected;
  std::size_t pos = 0;
  if (probe(*ctx, key, &pos) >= 0) return AddResult::kPresent;
  return append_absent(ctx, key, pos, t, pooled);
}

// After the items behind slot `removed` moved down one place, makes their
// index positions hold their new slots: through each moved item's
// position, or, when most of a small index would be touched anyway, in one
// sequential pass over it.
void index_shift_down(tarvo_ctx* ctx, std::size_t removed) {
  constexpr std::size_t kRandomVisitCost = 4;  // vs. one sequential visit
  const std::size_t moved = ctx->count - 1 - removed;
  if (moved < ctx->index_size / kRandomVisitCost) {
    for (std::size_t s = removed; s < removed + moved; ++s) {
      --ctx->index.slots[ctx->items[s].position];
    }
    return;
  }
  for (std::size_t i = 0; i < ctx->index_size; ++i) {
    if (ctx->index.tags[i] != 0 && ctx->index.slots[i] > removed) --ctx->index.slots[i];
  }
}

// Releases an item's block, unless it lives in the arena.
void release_block(const wish_item_t& w) {
  if (!w.pooled) std::free(w.item_id - 1);
}

// Removes slot i, keeping the order of the later items.
void remove_slot(tarvo_ctx* ctx, std::size_t i) {
  index_erase(ctx, ctx->items[i].position);
  release_block(ctx->items[i]);
  if (i + 1 < ctx->count) {
    std::memmove(&ctx->items[i], &ctx->items[i + 1], (ctx->count - i - 1) * sizeof(wish_item_t));
    index_shift_down(ctx, i);
  }
  --ctx->count;
}

// The texts of a toggle; NULL title and artist become "".
Texts texts_of(const char* item_id, const char* title, const char* artist) {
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

void ctx_clear(tarvo_ctx* ctx) {
  for (std::size_t i = 0; i < ctx->count; ++i) release_block(ctx->items[i]);
  std::free(ctx->items);
  std::free(ctx->index.ids);
  ctx->pool.release();
  ctx->items = nullptr;
  ctx->index = Index{};
  ctx->count = ctx->cap = ctx->index_size = 0;
}

std::ptrdiff_t find_key(const tarvo_ctx& ctx, const ItemKey& key) {
  std::size_t pos = 0;
  return probe(ctx, key, &pos);
}

int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  if (ctx == nullptr || item_id == nullptr) return -1;
  const int k = kind_index(kind);
  if (k < 0) return -1;
  return static_cast<int>(find_key(*ctx, make_key(*ctx, k, item_id)));
}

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
  p.key.hash = hash_of(staged_, kind, texts.id);
  p.key.keyed = staged_.keys.keyed;
  p.texts = texts;
  if (staged_.index_size != 0) {
    // The probe reads the tags; storing writes all three arrays.
    const std::size_t home = home_of(staged_, p.key.hash);
    __builtin_prefetch(&staged_.index.tags[home], 1);
    __builtin_prefetch(&staged_.index.ids[home], 1);
    __builtin_prefetch(&staged_.index.slots[home], 1);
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
  // The staged items go to target; its old ones are released here.
  std::swap(target->items, staged_.items);
  std::swap(target->count, staged_.count);
  std::swap(target->cap, staged_.cap);
  std::swap(target->index, staged_.index);
  std::swap(target->index_size, staged_.index_size);
  std::swap(target->keys, staged_.keys);
  target->pool.swap(staged_.pool);
  ctx_clear(&staged_);
  return true;
}

}  // namespace tarvo

tarvo_ctx::~tarvo_ctx() { tarvo::ctx_clear(this); }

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
  const tarvo::ItemKey key = tarvo::make_key(*ctx, k, item_id);
  std::size_t pos = 0;
  const std::ptrdiff_t slot = tarvo::probe(*ctx, key, &pos);
  if (slot >= 0) {
    tarvo::remove_slot(ctx, static_cast<std::size_t>(slot));
    return 0;
  }
  const tarvo::Texts t = tarvo::texts_of(item_id, title, artist);
  return tarvo::append_absent(ctx, key, pos, t, false) == AddResult::kAdded ? 1 : -1;
}

int tarvo_count(const tarvo_ctx* ctx) { return ctx != nullptr ? static_cast<int>(ctx->count) : 0; }

}  // extern "C"
