// The mine response reader: parses the hub's response and offers its wish
// entries, in order, to a store loader that replaces the context's items.
#include <cstring>

#include "documents.h"
#include "store.h"

namespace tarvo {
namespace {

// The list members of a root object, in the order they are read, with the
// kind their entries default to.
struct ListMember {
  const char* key;
  Kind default_kind;
};
// clang-format off
constexpr ListMember kListMembers[] = {
    {"items", kNoKind},      {"wishes", kNoKind},
    {"track", kTrack},       {"tracks", kTrack},
    {"album", kAlbum},       {"albums", kAlbum},
    {"artist", kArtist},     {"artists", kArtist},
    {"playlist", kPlaylist}, {"playlists", kPlaylist},
};
// clang-format on

// The members of a response object entry that the reader uses.
struct EntryMembers {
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

// One pass over the members instead of a lookup per member. The first
// occurrence of a key wins, exactly as yyjson_obj_get would find it. Keys
// are always strings; a member's value directly follows its key.
EntryMembers read_members(yyjson_val* obj) {
  EntryMembers f;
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

// Whether yyjson read str without any escape: yyjson 0.12 marks such a
// string (ASCII or well-formed UTF-8 alike) with the subtype
// YYJSON_SUBTYPE_NOESC, which its header documents as a string that needs
// no escape when written (its writer copies such strings as they are), and
// which the reader's "\u0000" tests and the export's tests pin. Its text
// then holds no NUL and needs no escape in JSON either: a '"', a reverse
// solidus or a control byte can only be read from an escape.
bool read_plain(yyjson_val* str) { return yyjson_get_subtype(str) == YYJSON_SUBTYPE_NOESC; }

// A string's text as the store sees it: up to its first NUL, since a JSON
// string may hold an escaped U+0000; only a string read with escapes can.
std::string_view text_of(yyjson_val* str) {
  const char* s = unsafe_yyjson_get_str(str);
  return read_plain(str) ? std::string_view(s, unsafe_yyjson_get_len(str)) : std::string_view(s);
}

std::string_view text_or_empty(yyjson_val* v) { return yyjson_is_str(v) ? text_of(v) : ""; }
// Whether a title or artist member stands for "" or was read without
// escapes.
bool plain_or_empty(yyjson_val* v) { return !yyjson_is_str(v) || read_plain(v); }

// Offers one element of a list; false only when memory ran out. Its texts
// are UTF-8: yyjson reads with flags 0 only well-formed UTF-8, and refuses
// an escape of a lone surrogate.
bool offer_element(Loader& loader, yyjson_val* el, int default_kind) {
  if (default_kind != kNoKind && yyjson_is_str(el)) {
    return loader.offer(default_kind, Texts{text_of(el), "", "", read_plain(el), true, true, true});
  }
  if (!yyjson_is_obj(el)) return true;  // numbers, literals, nested arrays
  const EntryMembers f = read_members(el);
  // A string "itemId" wins over "id" even when empty; a string "kind" wins
  // over the default even when it is not a wish kind.
  yyjson_val* id = yyjson_is_str(f.item_id) ? f.item_id : f.id;
  if (!yyjson_is_str(id)) return true;
  const int kind = yyjson_is_str(f.kind) ? kind_index(text_of(f.kind)) : default_kind;
  return loader.offer(
      kind, Texts{text_of(id), text_or_empty(f.title), text_or_empty(f.artist), read_plain(id),
                  plain_or_empty(f.title), plain_or_empty(f.artist), true});
}

std::size_t array_size(yyjson_val* v) { return yyjson_is_arr(v) ? yyjson_arr_size(v) : 0; }

// Offers the entries of arr, when it is an array, in element order; false
// only when memory ran out.
bool ingest_array(Loader& loader, yyjson_val* arr, int default_kind) {
  std::size_t i = 0;
  std::size_t n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(arr, i, n, el) {
    if (!offer_element(loader, el, default_kind)) return false;
  }
  return true;
}

// Offers every entry of the document's root, parsed from body_bytes;
// false when memory ran out.
bool ingest_root(Loader& loader, yyjson_val* root, std::size_t body_bytes) {
  if (yyjson_is_arr(root)) {
    loader.reserve(array_size(root), body_bytes);
    return ingest_array(loader, root, kNoKind);
  }
  if (!yyjson_is_obj(root)) return true;  // any other root holds no entries
  yyjson_val* lists[std::size(kListMembers)];
  std::size_t entries = 0;
  for (std::size_t i = 0; i < std::size(kListMembers); ++i) {
    lists[i] = yyjson_obj_get(root, kListMembers[i].key);
    entries += array_size(lists[i]);
  }
  loader.reserve(entries, body_bytes);
  for (std::size_t i = 0; i < std::size(kListMembers); ++i) {
    if (!ingest_array(loader, lists[i], kListMembers[i].default_kind)) return false;
  }
  return true;
}

}  // namespace
}  // namespace tarvo

extern "C" int tarvo_load_mine_json(tarvo_ctx* ctx, const char* mine_json, size_t len) {
  using namespace tarvo;
  if (ctx == nullptr || mine_json == nullptr) {
    set_err(msg::kNullArg);
    return -1;
  }
  if (len == 0) len = std::strlen(mine_json);
  yyjson_read_err err{};
  const ReadDoc doc(yyjson_read_opts(const_cast<char*>(mine_json), len, 0, nullptr, &err));
  if (doc == nullptr) {
    // A parser that ran out of memory has not found the text invalid.
    set_err(err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION ? msg::kOutOfMemory
                                                            : msg::kInvalidJson);
    return -1;
  }
  Loader loader(*ctx);
  if (!ingest_root(loader, yyjson_doc_get_root(doc.get()), len) || !loader.commit(ctx)) {
    set_err(msg::kOutOfMemory);
    return -1;
  }
  set_err(msg::kNone);
  return static_cast<int>(storage_of(*ctx).count);
}
