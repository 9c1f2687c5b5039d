// The wishlist store: an array of items in insertion order, unique by
// (kind, item id), with a hash index beside it (index.h) so that lookups
// and the duplicate test of an insertion take expected O(1). A removal
// leaves a dead slot, and the array is compacted once the dead outnumber the
// live; the array and the index grow and shrink with the live count (see
// "The array and the index"), so toggles cost amortised O(1) item moves and
// placements whatever the count, and memory follows the count down.
#include "store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "work.h"

namespace tarvo {
namespace {

// A context holds at most INT_MAX items: counts and slots are ints outside.
constexpr std::size_t kMaxItems = INT_MAX;
// The largest capacity: slots are 32 bits.
constexpr std::size_t kMaxCap = std::size_t{1} << 31;
// The capacity a context starts with and doubles from, and the smallest
// index (which holds up to 16 items too).
constexpr std::size_t kFirstCap = 16;
constexpr std::size_t kFirstIndex = 32;
// The arena's blocks are moved into a fresh arena once the bytes of those
// that removals left dead exceed both the live ones' and kRepackDead, and
// the dead blocks number at least a kRepackLiveForDead-th of the live
// items. A load puts into the arena only blocks of up to kLargestPooled
// bytes, the larger ones on the heap, where a removal gives them back at
// once. So a repack walks the array's slots (at most about twice the
// count) and moves its live blocks for at most 2 * kRepackLiveForDead slots
// a removal since the last, and copies fewer bytes than the removals
// freed; and the arena holds at most kLargestPooled / kRepackLiveForDead
// dead bytes for each live item, besides as many bytes as live ones.
constexpr std::uint64_t kRepackDead = 64 << 10;
constexpr std::size_t kRepackLiveForDead = 16;
constexpr std::size_t kLargestPooled = 4 << 10;
// A load reserves room for its entries before it has seen them, up to
// kMaxReserve; but a response may repeat one entry millions of times, and
// the parsed document of tiny entries already takes about 3.7 times their
// text, so that a reserved slot (42 bytes of record and index) for each
// would take a body of duplicates past 4 times its size. Entries of fewer
// than kReserveEntryBytes on average are given kMaxBlindReserve at most
// (1,000,000 copies of one id peak at 3.95 times their text,
// bench/heap.cpp). Beyond the reservation the staged items grow by
// doubling, carrying their hashes.
constexpr std::size_t kMaxReserve = std::size_t{1} << 18;
constexpr std::size_t kMaxBlindReserve = std::size_t{1} << 16;
constexpr std::size_t kReserveEntryBytes = 32;

// ---- Item blocks, as the index sees them ------------------------------------

// A 32-bit field of the header of the block whose id is at id.
std::uint32_t field_at(const char* id, std::ptrdiff_t field) {
  std::uint32_t v;
  std::memcpy(&v, id + field, 4);
  return v;
}

void set_field(char* id, std::ptrdiff_t field, std::uint32_t v) { std::memcpy(id + field, &v, 4); }

// The slot recorded in the block of the id at id.
std::uint32_t slot_at(const char* id) { return field_at(id, item_header::kSlot); }

void set_slot(const char* id, std::size_t slot) {
  set_field(const_cast<char*>(id), item_header::kSlot, static_cast<std::uint32_t>(slot));
}

// The length first: a stored id of another length is never read past.
bool id_matches(const char* stored, const ItemKey& key) {
  const std::uint32_t len = field_at(stored, item_header::kIdLength);
  return len == key.id.size() && kind_in(kind_byte(stored)) == key.kind &&
         std::memcmp(stored, key.id.data(), len) == 0;
}

// What the index asks of a stored id: the hash its item carries.
auto stored_hash(const Storage& s) {
  return [&s](const char* id) { return s.items[slot_at(id)].hash; };
}

// The index's probe for key, made for an insertion.
Probe probe_key(const Storage& s, const ItemKey& key) {
  return s.index.probe(
      key.hash, [&key](const char* id) { return id_matches(id, key); }, stored_hash(s));
}

// ---- The array and the index -------------------------------------------------------
//
// Both follow the live count, up and down, with room between the points
// where they grow and shrink so that no sequence of toggles pays more than
// amortised O(1) moves and placements a toggle:
//
//   the array  doubles from kFirstCap when an insertion finds it full with
//              fewer than a quarter of its slots dead (else it is compacted:
//              make_room); halves when a removal leaves fewer than an eighth
//              of its slots live (shrink_after_removal).
//   the index  grows when an insertion would fill more than kIndexLoad of
//              it; halves when a removal leaves it less than an eighth full;
//              a load sizes it to at most half full.
//
// After a growth the array is at least 3/8 live and the index 1/4 full, so
// a shrink is at least a quarter of their size in removals away, and after
// a shrink a growth is as far in insertions.

// The most of its positions the index fills before it grows: a little past
// half, so that a list kept at a power of two, which holds one item more
// between a toggle that adds and the one that removes, does not double its
// index for that one item. (Linear probing's runs lengthen quickly past
// half full; the watch's longest honest displacement, collision_watch.h,
// is measured at this load.)
constexpr std::size_t index_holds(std::size_t size) { return size / 2 + size / 64; }

// The index a load or a rebuild gives n items: at most half full.
std::size_t index_size_for(std::size_t n) {
  std::size_t size = kFirstIndex;
  while (size / 2 < n) size *= 2;
  return size;
}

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
      TARVO_COUNT(moved, 1);
    }
    ++to;
  }
  s->used = to;
}

// The bytes of an array of cap slots, or 0 when cap is too many. Checked:
// on a 32-bit target cap * sizeof(wish_item_t) overflows long before memory
// runs out.
std::size_t array_bytes(std::size_t cap) {
  std::size_t bytes = 0;
  if (cap > kMaxCap || __builtin_mul_overflow(cap, sizeof(wish_item_t), &bytes)) return 0;
  return bytes;
}

// Gives the array new_cap slots (at least count), compacted; the index,
// which holds ids, is not touched. False when out of memory, the array then
// as it was: nothing is moved before the new block is had. A growth
// reallocates, which may extend the block in place; a shrink moves the live
// items into a fresh block, so that an allocator that will not shrink in
// place costs a failed allocation, not a compaction each time.
bool resize_array(Storage* s, std::size_t new_cap) {
  const std::size_t bytes = array_bytes(new_cap);
  if (bytes == 0) return false;
  wish_item_t* items = nullptr;
  if (new_cap >= s->cap) {
    items = static_cast<wish_item_t*>(std::realloc(s->items, bytes));
    if (items == nullptr) return false;
    TARVO_COUNT(moved, s->used);  // realloc may have copied them all
    s->items = items;
    if (s->used > s->count) compact(s);
  } else {
    items = static_cast<wish_item_t*>(std::malloc(bytes));
    if (items == nullptr) return false;
    std::size_t to = 0;
    for_each_item(*s, [&](const wish_item_t& w) {
      items[to] = w;
      set_slot(w.item_id, to++);
    });
    TARVO_COUNT(moved, to);
    std::free(s->items);
    s->used = to;
  }
  TARVO_COUNT(resized, 1);
  s->items = items;
  s->cap = new_cap;
  return true;
}

// Builds the index anew with size positions, each live item placed under
// hash_for(item), which may give the item that hash as it goes. False when
// out of memory, the index and the items' hashes then as they were.
template <class HashFor>
bool rebuild_index(Storage* s, std::size_t size, HashFor hash_for) {
  Index fresh = Index::build(size, [&](auto place) {
    for_each_item(*s, [&](wish_item_t& w) { place(hash_for(w), w.item_id); });
  });
  if (fresh.size() == 0) return false;
  s->index = std::move(fresh);
  return true;
}

// The index anew with size positions, every item placed by the hash it
// carries: no id is hashed again.
bool resize_index(Storage* s, std::size_t size) {
  return rebuild_index(s, size, [](const wish_item_t& w) { return w.hash; });
}

// Makes room for one more item: a position in an index that stays within
// kIndexLoad, and a free slot at the end of the array. False when out of
// memory, nothing then lost. *rebuilt tells whether the index is a new one.
//
// A full array is compacted in place when at least a quarter of its slots
// are dead, and doubles (compacted on the way) otherwise: a compaction's
// moves (under 3/4 of the slots) are paid for by the appends it makes room
// for (a quarter or more), and a growth's (at most all the slots) by the
// appends that fill the other half. Without memory to grow, the dead slots
// are compacted when they are at least a sixteenth of the array, which
// still pays for the moves; fewer, and the insertion fails for want of
// memory rather than move every item for one slot.
bool make_room(Storage* s, bool* rebuilt) {
  *rebuilt = false;
  const std::size_t size = s->index.size();
  if (s->count + 1 > index_holds(size)) {
    if (!resize_index(s, size == 0 ? kFirstIndex : 2 * size)) return false;
    *rebuilt = true;
  }
  if (s->used < s->cap) return true;
  const std::size_t dead = s->used - s->count;
  if (dead > 0 && dead >= s->cap / 4) {
    compact(s);
    return true;
  }
  if (resize_array(s, s->cap == 0 ? kFirstCap : 2 * s->cap)) return true;
  if (dead == 0 || dead < s->cap / 16) return false;
  compact(s);
  return true;
}

// After a removal: the array and the index halve when the live items fill
// less than an eighth of them. Without memory for that they stay as they
// are: a removal cannot fail.
void shrink_after_removal(Storage* s) {
  if (s->cap > kFirstCap && s->count < s->cap / 8) (void)resize_array(s, s->cap / 2);
  const std::size_t size = s->index.size();
  if (size > kFirstIndex && s->count < size / 8) (void)resize_index(s, size / 2);
}

// Rebuilds the index under the keyed hash, until the next load or clear
// (on_fast_hash). Without memory for it, the fast hash stays and a later
// insertion tries again.
void switch_to_keyed_hash(Storage* s) {
  HashKeys keyed = s->keys;
  keyed.keyed = true;
  // The items take their new hashes only once the index has its room.
  if (rebuild_index(s, s->index.size(), [&](wish_item_t& w) {
        return w.hash = hash_of(keyed, kind_of(w), std::string_view(w.item_id, w.id_len));
      })) {
    s->keys = keyed;
  }
}

// Notes a probe made for an insertion or a duplicate, and switches the
// index to the keyed hash when the watch says so.
void watch_probe(Storage* s, const Probe& p) {
  if (!s->keys.keyed && s->watch.crowded(p, s->count)) switch_to_keyed_hash(s);
}

// The capacity that growth by doubling from kFirstCap gives for n items.
std::size_t capacity_for(std::size_t n) {
  if (n == 0) return 0;
  std::size_t cap = kFirstCap;
  while (cap < n) cap *= 2;
  return cap;
}

// ---- Insertion and removal --------------------------------------------------------

// What an item's arrival (+1) or departure (-1) changes in the facts the
// storage keeps about its live items.
void note_item(Storage* s, const wish_item_t& w, int kind, int sign) {
  const std::size_t one = sign > 0 ? 1 : SIZE_MAX;  // +1 or -1, modulo 2^N
  const std::uint64_t bytes = sign > 0 ? text_bytes_of(w) : 0 - text_bytes_of(w);
  s->of_kind[kind] += one;
  s->all_plain_count += all_plain(w) ? one : 0;
  s->text_bytes += bytes;
  if (pooled(w)) s->pooled_bytes += sign > 0 ? block_bytes(w) : 0 - block_bytes(w);
}

// Fills w with one block holding the slot, the kind and the three texts,
// from the heap or the arena; false when out of memory or a text is too
// long to count in 31 bits.
bool make_item(Storage* s, wish_item_t* w, std::size_t slot, int kind, const Texts& t,
               std::uint32_t hash, bool in_arena) {
  constexpr std::size_t kLimit = INT32_MAX;
  if (t.id.size() > kLimit || t.title.size() > kLimit || t.artist.size() > kLimit) return false;
  std::size_t bytes = t.id.size() + item_header::kSize + 3;  // and three NULs
  if (__builtin_add_overflow(bytes, t.title.size(), &bytes) ||
      __builtin_add_overflow(bytes, t.artist.size(), &bytes)) {
    return false;
  }
  in_arena = in_arena && bytes <= kLargestPooled;
  char* at = in_arena ? s->arena.allocate(bytes) : static_cast<char*>(std::malloc(bytes));
  if (at == nullptr) return false;
  if (in_arena) {
    ++s->arena_blocks;
  } else {
    ++s->heap_blocks;
  }
  char* id = at + item_header::kSize;
  set_field(id, item_header::kSlot, static_cast<std::uint32_t>(slot));
  set_field(id, item_header::kIdLength, static_cast<std::uint32_t>(t.id.size()));
  id[item_header::kKind] =
      static_cast<char>(kind | (in_arena ? kPooled : 0) | (t.utf8 ? kUtf8 : 0));
  std::memcpy(id, t.id.data(), t.id.size());
  id[t.id.size()] = '\0';
  char* title = id + t.id.size() + 1;
  std::memcpy(title, t.title.data(), t.title.size());
  title[t.title.size()] = '\0';
  char* artist = title + t.title.size() + 1;
  std::memcpy(artist, t.artist.data(), t.artist.size());
  artist[t.artist.size()] = '\0';
  *w = wish_item_t{id,
                   hash,
                   static_cast<std::uint32_t>(t.id.size() & kLimit),
                   t.id_plain,
                   static_cast<std::uint32_t>(t.title.size() & kLimit),
                   t.title_plain,
                   static_cast<std::uint32_t>(t.artist.size() & kLimit),
                   t.artist_plain};
  note_item(s, *w, kind, +1);
  return true;
}

// The result of an insertion.
enum class AddResult { kAdded, kPresent, kRejected, kNoMemory };

// Appends key, known to be absent (p is its probe), with texts (texts.id
// is key.id).
AddResult append_absent(Storage* s, const ItemKey& key, Probe p, const Texts& t, bool in_arena) {
  if (s->count >= kMaxItems) return AddResult::kNoMemory;
  bool rebuilt = false;
  if (!make_room(s, &rebuilt)) return AddResult::kNoMemory;
  if (rebuilt) p = probe_key(*s, key);  // the positions moved: find the free one again
  wish_item_t* w = &s->items[s->used];
  if (!make_item(s, w, s->used, key.kind, t, key.hash, in_arena)) return AddResult::kNoMemory;
  s->index.put(p.pos, key.hash, w->item_id);
  ++s->used;
  ++s->count;
  watch_probe(s, p);
  return AddResult::kAdded;
}

// The one insertion path of loads: stores key (made on s) with texts
// (texts.id is key.id) unless it is refused or present.
AddResult add_item(Storage* s, const ItemKey& key, const Texts& t, bool in_arena) {
  if (key.kind < 0 || t.id.empty()) return AddResult::kRejected;
  const Probe p = probe_key(*s, key);
  if (!p.found) return append_absent(s, key, p, t, in_arena);
  watch_probe(s, p);  // a duplicate's probe passes a cluster too
  return AddResult::kPresent;
}

// Moves the arena's live blocks into a fresh arena of just their size and
// gives the old one back, once removals have left more of it dead than
// live and dead blocks enough (see kRepackLiveForDead): the bytes it
// copies are fewer than those the removals freed, so all the repacks after
// a load copy fewer bytes than the load stored. Without memory for the
// fresh arena, the old one stays.
void repack_if_dead(Storage* s) {
  const std::uint64_t dead = s->arena.used() - s->pooled_bytes;
  if (dead <= s->pooled_bytes || dead < kRepackDead) return;
  // And dead blocks enough to pay, a few slots each, for the walk over
  // every item (heap blocks too) that finds the live ones: a block is at
  // most kLargestPooled bytes, so few dead blocks hold only so many bytes.
  const std::size_t live_blocks = s->count - s->heap_blocks;
  if (kRepackLiveForDead * (s->arena_blocks - live_blocks) < s->count) return;
  Arena fresh;
  if (s->pooled_bytes > 0 && !fresh.reserve(static_cast<std::size_t>(s->pooled_bytes))) return;
  TARVO_COUNT(visited, s->used);
  for_each_item(*s, [&](wish_item_t& w) {
    if (!pooled(w)) return;
    const auto bytes = static_cast<std::size_t>(block_bytes(w));
    char* at = fresh.allocate(bytes);  // from the chunk reserved: cannot fail
    std::memcpy(at, w.item_id - item_header::kSize, bytes);
    const char* id = at + item_header::kSize;
    s->index.replace(w.hash, w.item_id, id);
    w.item_id = id;
    TARVO_COUNT(moved, 1);
  });
  s->arena = std::move(fresh);  // the old chunks go with fresh
  s->arena_blocks = live_blocks;
}

// Releases an item's block, unless it lives in the arena.
void release_block(Storage* s, const wish_item_t& w) {
  if (!pooled(w)) {
    std::free(const_cast<char*>(w.item_id) - item_header::kSize);
    --s->heap_blocks;
  }
}

// Removes the item in slot, found at index position pos. Its slot goes
// dead; trailing dead slots are given back at once, and the array is
// compacted when the dead outnumber the live, so a run of removals costs
// amortised O(1) each, from wherever they come; then the array and the
// index shrink if the count has fallen far enough, and the arena is
// repacked if it is mostly dead.
void remove_item(Storage* s, std::size_t slot, std::size_t pos) {
  const wish_item_t& w = s->items[slot];
  const bool was_pooled = pooled(w);
  s->index.erase(pos, stored_hash(*s));
  note_item(s, w, kind_of(w), -1);
  release_block(s, w);
  s->items[slot].item_id = nullptr;
  --s->count;
  while (s->used > 0 && s->items[s->used - 1].item_id == nullptr) --s->used;
  if (s->used - s->count > s->count) compact(s);
  shrink_after_removal(s);
  if (was_pooled) repack_if_dead(s);
}

}  // namespace

// ---- The context --------------------------------------------------------------

int kind_index(std::string_view kind) {
  // By length first: each length leaves at most two candidates.
  switch (kind.size()) {
    case 5:
      return kind == kKinds[kTrack] ? kTrack : kind == kKinds[kAlbum] ? kAlbum : kNoKind;
    case 6:
      return kind == kKinds[kArtist] ? kArtist : kNoKind;
    case 8:
      return kind == kKinds[kPlaylist] ? kPlaylist : kNoKind;
    default:
      return kNoKind;
  }
}

int kind_index(const char* kind) {
  return kind != nullptr ? kind_index(std::string_view(kind)) : kNoKind;
}

Storage::~Storage() {
  // Only toggled items have blocks of their own: a loaded store's are all
  // in the arena, and then its items are not visited.
  for (std::size_t i = 0; i < used && heap_blocks > 0; ++i) {
    if (items[i].item_id != nullptr) release_block(this, items[i]);
  }
  std::free(items);
}

Storage* new_storage(const HashKeys& keys) {
  void* mem = std::malloc(sizeof(Storage));
  return mem != nullptr ? std::construct_at(static_cast<Storage*>(mem), keys) : nullptr;
}

void free_storage(Storage* s) {
  if (s == nullptr) return;
  std::destroy_at(s);
  std::free(s);
}

namespace {

// Empties s in place; it keeps its seeds, on the fast hash.
void clear(Storage* s) {
  const HashKeys keys = on_fast_hash(s->keys);
  std::destroy_at(s);
  std::construct_at(s, keys);
}

}  // namespace

tarvo_ctx* new_context(const HashKeys* keys) {
  auto* ctx = static_cast<tarvo_ctx*>(std::malloc(sizeof(tarvo_ctx)));
  if (ctx == nullptr) return nullptr;
  ctx->store = new_storage(keys != nullptr ? *keys : new_keys(ctx));
  if (ctx->store == nullptr) {
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

void ctx_clear(tarvo_ctx* ctx) { clear(ctx->store); }

ItemKey make_key(const Storage& s, int kind, std::string_view id) {
  return ItemKey{kind, id, hash_of(s.keys, kind, id), s.keys.keyed};
}

std::ptrdiff_t find_key(const Storage& s, const ItemKey& key) {
  const std::ptrdiff_t pos =
      s.index.find(key.hash, [&key](const char* id) { return id_matches(id, key); });
  return pos >= 0 ? static_cast<std::ptrdiff_t>(slot_at(s.index.id_at(pos))) : -1;
}

int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id) {
  if (ctx == nullptr || item_id == nullptr) return -1;
  const int k = kind_index(kind);
  if (k < 0) return -1;
  return static_cast<int>(find_key(*ctx->store, make_key(*ctx->store, k, item_id)));
}

std::size_t longest_probe_run(const Storage& s) { return s.index.longest_run(stored_hash(s)); }

std::uint32_t slot_of(const wish_item_t& w) { return slot_at(w.item_id); }

// ---- Loads ----------------------------------------------------------------------

void Loader::reserve(std::size_t n, std::size_t body_bytes) {
  const std::size_t most = body_bytes / kReserveEntryBytes >= n ? kMaxReserve : kMaxBlindReserve;
  const std::size_t want = std::min(n, most);
  if (staged_ == nullptr || want == 0) return;
  if (capacity_for(want) > staged_->cap) (void)resize_array(staged_, capacity_for(want));
  if (index_size_for(want) > staged_->index.size()) {
    (void)resize_index(staged_, index_size_for(want));
  }
}

bool Loader::insert_oldest() {
  Pending& p = ring_[head_];
  head_ = (head_ + 1) % kAhead;
  --queued_;
  // The index may have switched to the keyed hash since p was hashed.
  if (p.key.keyed != staged_->keys.keyed) p.key = make_key(*staged_, p.key.kind, p.key.id);
  return add_item(staged_, p.key, p.texts, true) != AddResult::kNoMemory;
}

bool Loader::commit(tarvo_ctx* target) {
  if (staged_ == nullptr) return false;
  while (queued_ > 0) {
    if (!insert_oldest()) return false;
  }
  // A reservation may have made more room than the count needs. Fitting
  // cannot fail the load: without memory for it the room stays.
  const std::size_t count = staged_->count;
  if (count == 0) {
    clear(staged_);
  } else {
    if (capacity_for(count) < staged_->cap) (void)resize_array(staged_, capacity_for(count));
    // Both ways: past its reservation the index grew as toggles grow it,
    // which may leave it a little more than half full.
    if (index_size_for(count) != staged_->index.size()) {
      (void)resize_index(staged_, index_size_for(count));
    }
  }
  // The staged items go to target; its old ones are released with the
  // loader.
  std::swap(target->store, staged_);
  return true;
}

}  // namespace tarvo

using tarvo::AddResult;

extern "C" {

tarvo_ctx* tarvo_create(void) { return tarvo::new_context(nullptr); }

void tarvo_destroy(tarvo_ctx* ctx) {
  if (ctx == nullptr) return;
  tarvo::free_storage(ctx->store);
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
  tarvo::Storage* s = ctx->store;
  const tarvo::ItemKey key = tarvo::make_key(*s, k, item_id);
  const tarvo::Probe p = tarvo::probe_key(*s, key);
  if (p.found) {
    tarvo::remove_item(s, tarvo::slot_at(s->index.id_at(p.pos)), p.pos);
    return 0;
  }
  // NULL title and artist become "".
  const tarvo::Texts t =
      tarvo::toggle_texts(key.id, title != nullptr ? title : "", artist != nullptr ? artist : "");
  return tarvo::append_absent(s, key, p, t, false) == AddResult::kAdded ? 1 : -1;
}

int tarvo_count(const tarvo_ctx* ctx) {
  return ctx != nullptr ? static_cast<int>(ctx->store->count) : 0;
}

}  // extern "C"
