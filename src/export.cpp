// The export document, {"total":N,"items":[{"kind","itemId","title",
// "artist"},...]}, written as it goes into one block.
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "json_writer.h"
#include "store.h"

namespace tarvo {
namespace {

// An element up to its id's text, one per kind in kKinds' order, each after
// the comma that separates it from the element before.
constexpr std::string_view kHeads[] = {
    R"(,{"kind":"track","itemId":")",
    R"(,{"kind":"album","itemId":")",
    R"(,{"kind":"artist","itemId":")",
    R"(,{"kind":"playlist","itemId":")",
};
constexpr std::string_view kTitle = R"(","title":")";
constexpr std::string_view kArtist = R"(","artist":")";
constexpr std::string_view kTail = R"("})";
constexpr std::string_view kTotal = R"({"total":)";
constexpr std::string_view kItems = R"(,"items":[)";
constexpr std::string_view kEnd = "]}";

// Each head names its kind, and the last is the longest.
constexpr bool heads_match_kinds() {
  constexpr std::string_view kBefore = R"(,{"kind":")";
  constexpr std::string_view kAfter = R"(","itemId":")";
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string_view h = kHeads[k];
    if (h.size() != kBefore.size() + kKinds[k].size() + kAfter.size() ||
        h.substr(0, kBefore.size()) != kBefore ||
        h.substr(kBefore.size(), kKinds[k].size()) != kKinds[k] ||
        h.substr(h.size() - kAfter.size()) != kAfter || h.size() > kHeads[3].size()) {
      return false;
    }
  }
  return true;
}

// An element of "items": {"kind","itemId","title","artist"}, after the
// comma that separates it from the one before unless it is the first. The
// texts of an item loaded knowing that they need no escape are copied as
// they are. Cold: only the last few elements of a document come here.
__attribute__((cold, noinline)) void put_item(json::Writer& out, const wish_item_t& w,
                                              bool first) {
  const bool plain = plain_texts(w);
  const auto put = [&](std::string_view s) {
    if (plain) {
      out.raw(s);
    } else {
      out.text(s);
    }
  };
  out.raw(json::from(kHeads[kind_of(w)], first ? 1 : 0));
  put({w.item_id, w.id_len});
  out.raw(kTitle);
  put({title_of(w), w.title_len});
  out.raw(kArtist);
  put({artist_of(w), w.artist_len});
  out.raw(kTail);
}

// The same at out, whose room holds the element at its largest (most_of),
// so that no piece tests it; a plain pointer, where a writer's position
// would go through memory at every byte it stores. The end of the element,
// or NULL when a text is refused.
char* put_item_in_room(char* out, const wish_item_t& w, bool first) {
  const auto raw = [&](std::string_view s) {
    json::scan::copy_short(out, s);
    out += s.size();
  };
  raw(json::from(kHeads[kind_of(w)], first ? 1 : 0));
  const std::string_view id{w.item_id, w.id_len}, title{title_of(w), w.title_len},
      artist{artist_of(w), w.artist_len};
  if (plain_texts(w)) {
    raw(id);
    raw(kTitle);
    raw(title);
    raw(kArtist);
    raw(artist);
  } else {
    out = json::text_in_room(out, id);
    if (out == nullptr) return nullptr;
    raw(kTitle);
    out = json::text_in_room(out, title);
    if (out == nullptr) return nullptr;
    raw(kArtist);
    out = json::text_in_room(out, artist);
    if (out == nullptr) return nullptr;
  }
  raw(kTail);
  return out;
}

// The most an item's element can take, its texts escaped six bytes a
// byte, from its record alone (all but the last few elements of a document
// are that far from its end).
std::uint64_t most_of(const wish_item_t& w) {
  constexpr std::size_t kAround = kHeads[3].size() + kTitle.size() + kArtist.size() + kTail.size();
  return kAround + 6 * (std::uint64_t{w.id_len} + w.title_len + w.artist_len);
}

// {"total":N,"items":[ before the elements (kEnd closes both).
template <class Out>
void put_start(Out& out, const Storage& store) {
  char digits[20];
  out.raw(kTotal);
  out.raw(json::decimal(store.count, digits));
  out.raw(kItems);
}

// The document's exact size, or the largest size_t when it would not fit
// one, from what the store keeps for it: no item is visited.
std::size_t exact_size(const Storage& store) {
  constexpr std::size_t kAround = kTitle.size() + kArtist.size() + kTail.size();
  json::Sizer size;
  put_start(size, store);
  size.raw(kEnd);
  for (std::size_t k = 0; k < std::size(kHeads); ++k) {
    size.add(kHeads[k].size() + kAround, store.of_kind[k]);
  }
  const std::uint64_t texts = store.json_text_bytes;
  size.add(texts <= SIZE_MAX ? static_cast<std::size_t>(texts) : SIZE_MAX);
  // Less the first element's comma.
  return store.count > 0 && size.size() != SIZE_MAX ? size.size() - 1 : size.size();
}

// Writes the document into out. Taken and given back by value, so that its
// fields stay in registers.
json::Writer write_all(json::Writer out, const Storage& store) {
  put_start(out, store);
  bool first = true;
  char* at = out.end();
  for (std::size_t slot = 0; slot < store.used; ++slot) {
    const wish_item_t& w = store.items[slot];
    if (w.item_id == nullptr) continue;
    // One test of room an element, but near the block's end.
    if (most_of(w) <= static_cast<std::size_t>(out.limit() - at)) {
      at = put_item_in_room(at, w, first);
      if (at == nullptr) {
        out.fail();
        return out;
      }
    } else {
      out.wrote_to(at);
      put_item(out, w, first);
      if (out.state() != json::State::kOk) return out;
      at = out.end();
    }
    first = false;
  }
  out.wrote_to(at);
  out.raw(kEnd);
  return out;
}

}  // namespace
}  // namespace tarvo

// Sized from what the store keeps, then written into one block of that
// exact size: the heap holds that block and nothing else. A failure of any kind gives NULL, never a
// document that lost items.
extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  static_assert(heads_match_kinds());
  if (ctx == nullptr) return nullptr;
  const Storage& store = storage_of(*ctx);
  const std::size_t size = exact_size(store);
  char* block = json::new_block(size);
  if (block == nullptr) return nullptr;
  const json::Writer out = write_all(json::Writer(block, size), store);
  if (out.state() != json::State::kOk || out.end() != block + size) {
    std::free(block);
    return nullptr;
  }
  *out.end() = '\0';
  return block;
}
