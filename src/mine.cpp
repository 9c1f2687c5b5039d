// The mine response reader.
#include <cstring>

#include "internal.h"

namespace tarvo {
namespace {

// The list members of a root object, in the order they are read, with the
// kind their string entries get.
struct ListMember {
  const char* key;
  const char* default_kind;
};
// clang-format off
constexpr ListMember kListMembers[] = {
    {"items", nullptr},       {"wishes", nullptr},
    {"track", "track"},       {"tracks", "track"},
    {"album", "album"},       {"albums", "album"},
    {"artist", "artist"},     {"artists", "artist"},
    {"playlist", "playlist"}, {"playlists", "playlist"},
};
// clang-format on

// The members of an entry object that the reader uses.
struct EntryFields {
  yyjson_val* kind = nullptr;
  yyjson_val* item_id = nullptr;
  yyjson_val* id = nullptr;
  yyjson_val* title = nullptr;
  yyjson_val* artist = nullptr;
};

bool key_is(yyjson_val* key, std::string_view name) {
  return std::memcmp(unsafe_yyjson_get_str(key), name.data(), name.size()) == 0;
}

// Keeps v in *slot unless an earlier member with the same key is there.
void take_first(yyjson_val** slot, yyjson_val* v) {
  if (*slot == nullptr) *slot = v;
}

// One pass over the members instead of a lookup per field. The first
// occurrence of a key wins, exactly as yyjson_obj_get would find it. Keys
// are always strings; a member's value directly follows its key.
EntryFields read_entry(yyjson_val* obj) {
  EntryFields f;
  yyjson_val* key = unsafe_yyjson_get_first(obj);
  for (std::size_t n = unsafe_yyjson_get_len(obj); n > 0; --n) {
    yyjson_val* v = key + 1;
    switch (unsafe_yyjson_get_len(key)) {
      case 2:
        if (key_is(key, "id")) take_first(&f.id, v);
        break;
      case 4:
        if (key_is(key, "kind")) take_first(&f.kind, v);
        break;
      case 5:
        if (key_is(key, "title")) take_first(&f.title, v);
        break;
      case 6:
        if (key_is(key, "itemId")) {
          take_first(&f.item_id, v);
        } else if (key_is(key, "artist")) {
          take_first(&f.artist, v);
        }
        break;
      default:
        break;
    }
    key = unsafe_yyjson_get_next(v);
  }
  return f;
}

// A string's text as the store sees it: up to its first NUL, since a JSON
// string may hold an escaped U+0000. yyjson marks strings read without any
// escape, which cannot hold one; only the others need a scan.
std::string_view text_of(yyjson_val* str) {
  const char* s = unsafe_yyjson_get_str(str);
  return yyjson_get_subtype(str) == YYJSON_SUBTYPE_NOESC
             ? std::string_view(s, unsafe_yyjson_get_len(str))
             : std::string_view(s);
}

std::string_view text_or(yyjson_val* v, std::string_view fallback) {
  return yyjson_is_str(v) ? text_of(v) : fallback;
}

// The kind's index in the store's table, or -1 for none or no wish kind.
int kind_of(yyjson_val* kind, int default_kind) {
  return yyjson_is_str(kind) ? kind_index(text_of(kind)) : default_kind;
}

// One entry ready for the store.
struct Entry {
  ItemKey key;
  Texts texts;
};

// Reads one element into *e; false for an element that yields no item.
bool read_element(const tarvo_ctx* ctx, yyjson_val* el, int default_kind, Entry* e) {
  if (default_kind >= 0 && yyjson_is_str(el)) {
    e->texts = Texts{text_of(el), "", ""};
    e->key = make_key(ctx, default_kind, e->texts.id);
    return true;
  }
  if (!yyjson_is_obj(el)) return false;
  const EntryFields f = read_entry(el);
  // A string "itemId" wins over "id" even when empty; a string "kind" wins
  // over the default even when it is not a wish kind.
  yyjson_val* id = yyjson_is_str(f.item_id) ? f.item_id : f.id;
  if (!yyjson_is_str(id)) return false;
  e->texts = Texts{text_of(id), text_or(f.title, ""), text_or(f.artist, "")};
  e->key = make_key(ctx, kind_of(f.kind, default_kind), e->texts.id);
  return true;
}

std::size_t array_size(yyjson_val* v) { return yyjson_is_arr(v) ? yyjson_arr_size(v) : 0; }

// Reserves room for up to n items. Only a hint: it may fail, and growth
// still works. Bounded, since a response may repeat one entry millions of
// times; the capacity is fitted to the count afterwards.
void reserve_hint(tarvo_ctx* ctx, std::size_t n) {
  constexpr std::size_t kMaxHint = std::size_t{1} << 20;
  (void)reserve_items(ctx, n < kMaxHint ? n : kMaxHint);
}

// Fills an empty context from the document's root; false when memory ran
// out for an entry the store would have taken.
bool fill(tarvo_ctx* ctx, yyjson_val* root) {
  if (yyjson_is_arr(root)) {
    reserve_hint(ctx, array_size(root));
    return ingest_array(ctx, root, nullptr);
  }
  if (!yyjson_is_obj(root)) return true;
  yyjson_val* lists[std::size(kListMembers)];
  std::size_t entries = 0;
  for (std::size_t i = 0; i < std::size(kListMembers); ++i) {
    lists[i] = yyjson_obj_get(root, kListMembers[i].key);
    entries += array_size(lists[i]);
  }
  reserve_hint(ctx, entries);
  for (std::size_t i = 0; i < std::size(kListMembers); ++i) {
    if (!ingest_array(ctx, lists[i], kListMembers[i].default_kind)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ingest_array(tarvo_ctx* ctx, yyjson_val* arr, const char* default_kind) {
  if (!yyjson_is_arr(arr)) return true;
  const int kind = default_kind != nullptr ? kind_index(default_kind) : -1;
  // Entries are read and hashed a few ahead of their insertion, with their
  // index line prefetched, so that the index's cache misses overlap. They
  // are still inserted strictly in element order.
  constexpr std::size_t kAhead = 8;
  Entry ring[kAhead];  // queued entries are ring[(head + k) % kAhead]
  std::size_t head = 0;
  std::size_t queued = 0;
  auto insert_oldest = [&] {
    const Entry& e = ring[head];
    head = (head + 1) % kAhead;
    --queued;
    return insert_pooled(ctx, e.key, e.texts) != AddResult::kNoMemory;
  };
  std::size_t i = 0;
  std::size_t n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(arr, i, n, el) {
    if (queued == kAhead && !insert_oldest()) return false;
    Entry* e = &ring[(head + queued) % kAhead];  // read in place: no copy
    if (!read_element(ctx, el, kind, e)) continue;
    prefetch_key(ctx, e->key);
    ++queued;
  }
  while (queued > 0) {
    if (!insert_oldest()) return false;
  }
  return true;
}

}  // namespace tarvo

extern "C" int tarvo_load_mine_json(tarvo_ctx* ctx, const char* mine_json, size_t len) {
  using namespace tarvo;
  if (ctx == nullptr || mine_json == nullptr) {
    set_err(msg::kNullArg);
    return -1;
  }
  if (len == 0) len = std::strlen(mine_json);
  const ReadDoc doc(mine_json, len);
  if (doc.get() == nullptr) {
    set_err(msg::kInvalidJson);
    return -1;
  }
  // The new items are built apart and replace the old ones only once all of
  // them are stored: a load never leaves a half-filled wishlist behind.
  tarvo_ctx fresh{};
  fresh.seed = ctx->seed;
  if (!fill(&fresh, yyjson_doc_get_root(doc.get()))) {
    ctx_clear(&fresh);
    set_err(msg::kOutOfMemory);
    return -1;
  }
  fit_capacity(&fresh);
  ctx_clear(ctx);
  ctx_move(ctx, &fresh);
  set_err(msg::kNone);
  return static_cast<int>(ctx->count);
}
