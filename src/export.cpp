// The export document, written as it goes into one block.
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

// {"total":N,"items":[{"kind","itemId","title","artist"},...]}
template <class Out>
void put_export(Out& out, const Storage& store) {
  char digits[20];
  out.raw(kTotal);
  out.raw(json::decimal(store.count, digits));
  out.raw(kItems);
  bool first = true;
  for_each_item(store, [&](const wish_item_t& w) {
    out.raw(json::from(kHeads[kind_of(w)], first ? 1 : 0));
    first = false;
    out.text({w.item_id, w.id_len});
    out.raw(kTitle);
    out.text({title_of(w), w.title_len});
    out.raw(kArtist);
    out.text({artist_of(w), w.artist_len});
    out.raw(kTail);
  });
  out.raw(kEnd);
}

// The document's size when no text needs an escape, or a little more: each
// element counts with the longest kind, so that no text is read.
std::size_t plain_size(const Storage& store) {
  constexpr std::size_t kElement = kHeads[3].size() + kTitle.size() + kArtist.size() +
                                   kTail.size();
  char digits[20];
  json::Sizer size;
  size.add(kTotal.size() + json::decimal(store.count, digits).size() + kItems.size() +
           kEnd.size());
  for_each_item(store, [&](const wish_item_t& w) {
    size.add(kElement);
    size.add(w.id_len);
    size.add(w.title_len);
    size.add(w.artist_len);
  });
  return size.size();
}

// The document in a fresh block of room bytes and a NUL. NULL when memory
// runs out or a text is not UTF-8 (*full false), or when the texts'
// escapes need more room (*full true).
char* write_export(const Storage& store, std::size_t room, bool* full) {
  *full = false;
  if (room == SIZE_MAX) return nullptr;
  char* block = static_cast<char*>(std::malloc(room + 1));
  if (block == nullptr) return nullptr;
  json::Writer out(block, room);
  put_export(out, store);
  if (out.state() != json::State::kOk) {
    *full = out.state() == json::State::kFull;
    std::free(block);
    return nullptr;
  }
  *out.end() = '\0';
  return block;
}

}  // namespace
}  // namespace tarvo

// One pass writes the items into a block sized for their texts as they are;
// only when escapes outgrow it is the document measured and written again,
// into a block of its exact size. Either way the heap holds one block at a
// time, and a failure of any kind gives NULL, never a document that lost
// items.
extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  static_assert(heads_match_kinds());
  if (ctx == nullptr) return nullptr;
  const Storage& store = storage_of(*ctx);
  bool full = false;
  char* text = write_export(store, plain_size(store), &full);
  if (full) {
    json::Sizer exact;
    put_export(exact, store);
    if (exact.state() == json::State::kOk) text = write_export(store, exact.size(), &full);
  }
  return text;
}
