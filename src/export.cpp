// The export document, {"total":N,"items":[{"kind","itemId","title",
// "artist"},...]}, written into one block of its exact size.
//
// The size comes from what the store says of its live items (how many of
// each kind, the bytes of their texts, which are known plain) and
// from measuring the texts of the others, the only ones whose escapes are
// not known. Each element is then written by one template, put_item: at a
// plain pointer (Room) when the room left holds the most the element can
// take, from its lengths alone, else through the checked Writer (only the
// last few elements of a document come there). So the block is never
// written past, whatever the sizes say: a size that is wrong leaves the
// document short or long, and gives NULL.
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "json_writer.h"
#include "store.h"

namespace tarvo {
namespace {

// An element up to its id's text, one per kind in kKinds' order, each after
// the comma that separates it from the element before, in one 32-byte word.
struct Head {
  char bytes[32];
  std::size_t size;
  std::string_view text() const { return {bytes, size}; }
};
constexpr Head head_of(std::string_view kind) {
  constexpr std::string_view kBefore = R"(,{"kind":")";
  constexpr std::string_view kAfter = R"(","itemId":")";
  Head h{};
  for (char c : kBefore) h.bytes[h.size++] = c;
  for (char c : kind) h.bytes[h.size++] = c;
  for (char c : kAfter) h.bytes[h.size++] = c;
  return h;
}
constexpr Head kHeads[] = {head_of(kKinds[0]), head_of(kKinds[1]), head_of(kKinds[2]),
                           head_of(kKinds[3])};
static_assert(std::size(kHeads) == std::size(kKinds));

constexpr std::string_view kTitle = R"(","title":")";
constexpr std::string_view kArtist = R"(","artist":")";
constexpr std::string_view kTail = R"("})";
constexpr std::string_view kTotal = R"({"total":)";
// Up to the array; each element comes after a comma, and the first one's
// is then made the array's '['.
constexpr std::string_view kItems = R"(,"items":)";
constexpr std::string_view kEnd = "]}";

// The bytes of an element around its texts, at most (the longest head).
constexpr std::size_t kMostAround = [] {
  std::size_t most = 0;
  for (const Head& h : kHeads) most = h.size > most ? h.size : most;
  return most + kTitle.size() + kArtist.size() + kTail.size();
}();

std::string_view id_text(const wish_item_t& w) { return {w.item_id, w.id_len}; }
std::string_view title_text(const wish_item_t& w) { return {title_of(w), w.title_len}; }
std::string_view artist_text(const wish_item_t& w) { return {artist_of(w), w.artist_len}; }

// Writes one element of "items" through out: {"kind","itemId","title",
// "artist"}, after a comma. A text the reader read plain is copied as it is; one
// it checked as UTF-8 is searched only for the bytes that need an escape.
// False when a text is refused or out is full.
template <class Out>
bool put_item(Out& out, const wish_item_t& item) {
  // A copy: what out writes could otherwise be the record, for all the
  // compiler knows, which would read it again after every piece.
  const wish_item_t w = item;
  out.padded(kHeads[kind_of(w)].text());
  const bool utf8 = known_utf8(w);
  const auto put = [&](std::string_view s, bool plain) {
    if (plain) {
      out.plain(s);
      return true;
    }
    return utf8 ? out.template text<json::scan::kEscapes>(s) : out.text(s);
  };
  if (!put(id_text(w), w.id_plain)) return false;
  out.raw(kTitle);
  if (!put(title_text(w), w.title_plain)) return false;
  out.raw(kArtist);
  if (!put(artist_text(w), w.artist_plain)) return false;
  out.raw(kTail);
  return out.ok();
}

// The most an item's element takes in a Room, slack included, from its
// lengths alone: a plain text as it is, any other with each byte escaped
// to the longest escape.
std::uint64_t most_of(const wish_item_t& w) {
  const auto most = [](std::uint64_t len, bool plain) {
    return plain ? len : json::kMostPerByte * len;
  };
  return kMostAround + json::Room<true>::kSlack + most(w.id_len, w.id_plain) +
         most(w.title_len, w.title_plain) + most(w.artist_len, w.artist_plain);
}

// {"total":N,"items": before the elements (kEnd closes both).
template <class Out>
void put_start(Out& out, const Storage& store) {
  char digits[20];
  out.raw(kTotal);
  out.raw(json::decimal(store.count, digits));
  out.raw(kItems);
}

// The document's exact size, or SIZE_MAX when no block could hold it.
std::size_t exact_size(const Storage& store) {
  json::Sizer size;
  put_start(size, store);
  size.raw(kEnd);
  size.add(1);  // the '[', or the first element's comma made one
  for (std::size_t k = 0; k < std::size(kHeads); ++k) {
    size.add(kHeads[k].size + kTitle.size() + kArtist.size() + kTail.size(), store.of_kind[k]);
  }
  const std::uint64_t texts = store.text_bytes;
  size.add(texts <= SIZE_MAX ? static_cast<std::size_t>(texts) : SIZE_MAX);
  // Only the texts the reader did not read plain need measuring; those
  // that are not UTF-8 are found as they are written.
  json::EscapeCount escapes;
  std::size_t unmeasured = store.count - store.all_plain_count;
  for (std::size_t slot = 0; slot < store.used && unmeasured > 0; ++slot) {
    const wish_item_t& w = store.items[slot];
    if (slot + 8 < store.used) __builtin_prefetch(store.items[slot + 8].item_id);
    if (w.item_id == nullptr || all_plain(w)) continue;
    --unmeasured;
    if (!w.id_plain) escapes.text(id_text(w));
    if (!w.title_plain) escapes.text(title_text(w));
    if (!w.artist_plain) escapes.text(artist_text(w));
  }
  size.add(escapes.extra() <= SIZE_MAX ? static_cast<std::size_t>(escapes.extra()) : SIZE_MAX);
  // Less the first element's comma.
  return store.count > 0 && size.size() != SIZE_MAX ? size.size() - 1 : size.size();
}

// Writes the array of elements and the end of the document into [at,
// end). The end of what it wrote, or NULL when a text was refused or the
// block was full.
char* put_items(char* at, char* const end, const Storage& store) {
  char* const open = at;  // the array's '[': the first element's comma, made one
  for (std::size_t slot = 0; slot < store.used; ++slot) {
    const wish_item_t& w = store.items[slot];
    if (w.item_id == nullptr) continue;
    if (most_of(w) <= static_cast<std::uint64_t>(end - at)) {
      // The arena's blocks may be read past their end, in whole pieces.
      static_assert(kPooledSlack >= json::Room<true>::kSlack);
      if (pooled(w)) {
        json::Room<true> out(at);
        if (!put_item(out, w)) return nullptr;
        at = out.end();
      } else {
        json::Room<false> out(at);
        if (!put_item(out, w)) return nullptr;
        at = out.end();
      }
    } else {
      json::Writer out(at, static_cast<std::size_t>(end - at));
      if (!put_item(out, w)) return nullptr;
      at = out.end();
    }
  }
  json::Writer out(at, static_cast<std::size_t>(end - at));
  if (at == open) out.raw("[");
  out.raw(kEnd);
  if (!out.ok()) return nullptr;
  *open = '[';
  return out.end();
}

}  // namespace

Texts toggle_texts(std::string_view id, std::string_view title, std::string_view artist) {
  // What the export's own routine makes of each: refused (not UTF-8), or
  // with the bytes its escapes add.
  const auto look = [](std::string_view s, bool* utf8, bool* plain) {
    json::EscapeCount escapes;
    *utf8 = json::write_str(escapes, s) == json::State::kOk;
    *plain = *utf8 && escapes.extra() == 0;
  };
  Texts t{id, title, artist};
  bool id_utf8 = false, title_utf8 = false, artist_utf8 = false;
  look(id, &id_utf8, &t.id_plain);
  look(title, &title_utf8, &t.title_plain);
  look(artist, &artist_utf8, &t.artist_plain);
  t.utf8 = id_utf8 && title_utf8 && artist_utf8;
  return t;
}

}  // namespace tarvo

extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  if (ctx == nullptr) return nullptr;
  const Storage& store = storage_of(*ctx);
  const std::size_t size = exact_size(store);
  char* block = json::new_block(size);
  if (block == nullptr) return nullptr;
  json::Writer start(block, size);
  put_start(start, store);
  char* const end = start.ok() ? put_items(start.end(), block + size, store) : nullptr;
  if (end != block + size) {
    std::free(block);
    return nullptr;
  }
  *end = '\0';
  return block;
}
