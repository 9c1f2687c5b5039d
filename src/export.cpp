// The export document, {"total":N,"items":[{"kind","itemId","title",
// "artist"},...]}, written as it goes into one block.
#include <cstdlib>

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
// they are.
template <class Out>
void put_item(Out& out, const wish_item_t& w, bool first) {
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

// {"total":N,"items":[ before the elements (kEnd closes both).
template <class Out>
void put_start(Out& out, const Storage& store) {
  char digits[20];
  out.raw(kTotal);
  out.raw(json::decimal(store.count, digits));
  out.raw(kItems);
}

// The document's size when no text needs an escape, or a little more: each
// element counts with the longest kind, so that no text is read.
std::size_t plain_size(const Storage& store) {
  constexpr std::size_t kElement = kHeads[3].size() + kTitle.size() + kArtist.size() + kTail.size();
  json::Sizer size;
  put_start(size, store);
  size.raw(kEnd);
  for_each_item(store, [&](const wish_item_t& w) {
    size.add(kElement);
    size.add(w.id_len);
    size.add(w.title_len);
    size.add(w.artist_len);
  });
  return size.size();
}

// How far a write of the items got: the slot of the first item it has not
// written, and the end of the whole items before it.
struct Progress {
  std::size_t slot = 0;
  char* end = nullptr;
  bool first = true;  // no item written yet
};

// Writes the items from at.slot on, and the document's end, item by item
// while out takes them, at following; returns out as it was left. Taken and
// given back by value, so that its fields stay in registers.
json::Writer write_rest(json::Writer out, const Storage& store, Progress& at) {
  std::size_t slot = at.slot;
  char* end = at.end;
  bool first = at.first;
  for (; slot < store.used; ++slot) {
    const wish_item_t& w = store.items[slot];
    if (w.item_id == nullptr) continue;
    put_item(out, w, first);
    if (out.state() != json::State::kOk) break;
    end = out.end();
    first = false;
  }
  if (slot == store.used) out.raw(kEnd);
  at = {slot, end, first};
  return out;
}

// The document written from its start into [block, block + room), at
// following; see write_rest.
json::Writer write_all(char* block, std::size_t room, const Storage& store, Progress& at) {
  json::Writer out(block, room);
  put_start(out, store);
  at = Progress{.end = out.end()};
  return write_rest(out, store, at);
}

// The exact size of the items from at.slot on and the document's end.
json::Sizer rest_size(const Storage& store, const Progress& at) {
  json::Sizer size;
  bool first = at.first;
  for (std::size_t slot = at.slot; slot < store.used; ++slot) {
    const wish_item_t& w = store.items[slot];
    if (w.item_id == nullptr) continue;
    put_item(size, w, first);
    first = false;
  }
  size.raw(kEnd);
  return size;
}

}  // namespace
}  // namespace tarvo

// One pass writes the items into a block sized for their texts as they are.
// When escapes outgrow it, only the items it could not take are measured;
// the document then goes into a block of its exact size: the first one
// grown with the items written so far, or, when they are at most an eighth
// of it, a fresh one with them written again. The heap holds one block at
// a time but while a realloc copies. A failure of any kind gives NULL,
// never a document that lost items.
extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  static_assert(heads_match_kinds());
  if (ctx == nullptr) return nullptr;
  const Storage& store = storage_of(*ctx);
  const std::size_t room = plain_size(store);
  char* block = json::new_block(room);
  if (block == nullptr) return nullptr;
  Progress at;
  json::Writer out = write_all(block, room, store, at);
  if (out.state() == json::State::kFull) {
    const json::Sizer rest = rest_size(store, at);
    if (rest.state() != json::State::kOk) {
      std::free(block);
      return nullptr;
    }
    const std::size_t kept = static_cast<std::size_t>(at.end - block);
    json::Sizer size = rest;
    size.add(kept);
    if (kept <= size.size() / 8) {
      // Little was written: cheaper to write it again into a fresh block
      // than to keep it through a realloc, which may copy (bionic's
      // allocators do when the block cannot grow where it is) and hold
      // both blocks meanwhile.
      std::free(block);
      block = json::new_block(size.size());
      if (block == nullptr) return nullptr;
      out = write_all(block, size.size(), store, at);
    } else {
      block = json::grow_block(block, size.size());
      if (block == nullptr) return nullptr;
      out = write_rest(json::Writer(block + kept, size.size() - kept), store, at);
    }
  }
  if (out.state() != json::State::kOk) {
    std::free(block);
    return nullptr;
  }
  *out.end() = '\0';
  return block;
}
