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
constexpr ListMember kListMembers[] = {
    {"items", nullptr},        {"wishes", nullptr},
    {"track", "track"},        {"tracks", "track"},
    {"album", "album"},        {"albums", "album"},
    {"artist", "artist"},      {"artists", "artist"},
    {"playlist", "playlist"},  {"playlists", "playlist"},
};

// The members of an entry object that the reader uses.
struct EntryFields {
  yyjson_val* kind = nullptr;
  yyjson_val* item_id = nullptr;
  yyjson_val* id = nullptr;
  yyjson_val* title = nullptr;
  yyjson_val* artist = nullptr;
};

bool key_is(yyjson_val* key, std::string_view name) {
  return yyjson_get_len(key) == name.size() &&
         std::memcmp(yyjson_get_str(key), name.data(), name.size()) == 0;
}

// Keeps v in *slot unless an earlier member with the same key is there.
void take_first(yyjson_val** slot, yyjson_val* v) {
  if (*slot == nullptr) *slot = v;
}

// One pass over the members instead of a lookup per field. The first
// occurrence of a key wins, exactly as yyjson_obj_get would find it.
EntryFields read_entry(yyjson_val* obj) {
  EntryFields f;
  yyjson_val* key = nullptr;
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  while ((key = yyjson_obj_iter_next(&it)) != nullptr) {
    yyjson_val* v = yyjson_obj_iter_get_val(key);
    switch (yyjson_get_len(key)) {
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
  }
  return f;
}

// The string's text, used up to its first NUL; fallback for a non-string.
const char* text_or(yyjson_val* v, const char* fallback) {
  return yyjson_is_str(v) ? yyjson_get_str(v) : fallback;
}

// The store's answer for one element, or kRejected for one that yields no
// item.
AddResult ingest_entry(tarvo_ctx* ctx, yyjson_val* el,
                       const char* default_kind) {
  if (default_kind != nullptr && yyjson_is_str(el)) {
    return insert_item(ctx, default_kind, yyjson_get_str(el), "", "");
  }
  if (!yyjson_is_obj(el)) return AddResult::kRejected;
  const EntryFields f = read_entry(el);
  // A string "itemId" wins over "id" even when empty; a string "kind" wins
  // over the default even when it is not a wish kind.
  yyjson_val* id = yyjson_is_str(f.item_id) ? f.item_id : f.id;
  const char* kind = text_or(f.kind, default_kind);
  if (!yyjson_is_str(id) || kind == nullptr) return AddResult::kRejected;
  return insert_item(ctx, kind, yyjson_get_str(id), text_or(f.title, ""),
                     text_or(f.artist, ""));
}

std::size_t array_size(yyjson_val* v) {
  return yyjson_is_arr(v) ? yyjson_arr_size(v) : 0;
}

// Fills an empty context from the document's root; false when memory ran
// out for an entry the store would have taken.
bool fill(tarvo_ctx* ctx, yyjson_val* root) {
  if (yyjson_is_arr(root)) {
    (void)reserve_items(ctx, array_size(root));  // a hint: growth still works
    return ingest_array(ctx, root, nullptr);
  }
  if (!yyjson_is_obj(root)) return true;
  yyjson_val* lists[std::size(kListMembers)];
  std::size_t entries = 0;
  for (std::size_t i = 0; i < std::size(kListMembers); ++i) {
    lists[i] = yyjson_obj_get(root, kListMembers[i].key);
    entries += array_size(lists[i]);
  }
  (void)reserve_items(ctx, entries);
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
  std::size_t i = 0;
  std::size_t n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(arr, i, n, el) {
    if (ingest_entry(ctx, el, default_kind) == AddResult::kNoMemory) {
      return false;
    }
  }
  return true;
}

}  // namespace tarvo

extern "C" int tarvo_load_mine_json(tarvo_ctx* ctx, const char* mine_json,
                                    size_t len) {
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
  ctx_clear(ctx);
  ctx_move(ctx, &fresh);
  set_err(msg::kNone);
  return static_cast<int>(ctx->count);
}
