// Hub endpoints and the wish request.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "json_writer.h"

#ifndef TARVO_DEFAULT_HUB_BASE
#error "TARVO_DEFAULT_HUB_BASE must be set by the build"
#endif

namespace tarvo {

const char* const kDefaultHubBase = TARVO_DEFAULT_HUB_BASE;

namespace {

constexpr std::string_view kMinePath = "/wishlist/api/mine";
constexpr std::string_view kWishPath = "/wishlist/api/wish";

// What one wish request is made of.
struct Wish {
  std::string_view hub;  // normalised
  bool add;
  std::string_view kind, item_id, title, artist;
};

// The body document {"op","kind","itemId","title","artist"} stands in the
// request as a string: its constant pieces escaped once, at compile time,
// and its texts escaped twice as they are written.
constexpr json::Escaped kAddKind(R"({"op":"add","kind":")");
constexpr json::Escaped kRemoveKind(R"({"op":"remove","kind":")");
constexpr json::Escaped kItemId(R"(","itemId":")");
constexpr json::Escaped kTitle(R"(","title":")");
constexpr json::Escaped kArtist(R"(","artist":")");
constexpr json::Escaped kBodyEnd(R"("})");

// {"method","url","contentType","body"}
template <class Out>
void put_request(Out& out, const Wish& w) {
  json::StringOf<Out> body(out);
  out.raw(R"({"method":"POST","url":")");
  out.text(w.hub);
  out.raw(kWishPath);
  out.raw(R"(","contentType":"application/json","body":")");
  out.raw(w.add ? std::string_view(kAddKind) : std::string_view(kRemoveKind));
  body.text(w.kind);
  out.raw(kItemId);
  body.text(w.item_id);
  out.raw(kTitle);
  body.text(w.title);
  out.raw(kArtist);
  body.text(w.artist);
  out.raw(kBodyEnd);
  out.raw(R"("})");
}

// The hub base with NULL/"" replaced by the default and its trailing run of
// "/" removed.
std::string_view normalise_hub_base(const char* hub_base) {
  std::string_view base(hub_base != nullptr && hub_base[0] != '\0' ? hub_base : kDefaultHubBase);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// Owned: normalised hub base + path, or NULL when out of memory.
char* build_endpoint(const char* hub_base, std::string_view path) {
  const std::string_view base = normalise_hub_base(hub_base);
  std::size_t bytes = 0;
  if (__builtin_add_overflow(base.size(), path.size() + 1, &bytes)) {
    return nullptr;
  }
  char* url = static_cast<char*>(std::malloc(bytes));
  if (url == nullptr) return nullptr;
  std::memcpy(url, base.data(), base.size());
  std::memcpy(url + base.size(), path.data(), path.size());
  url[bytes - 1] = '\0';
  return url;
}

}  // namespace

}  // namespace tarvo

extern "C" {

char* tarvo_build_mine_url(const char* hub_base) {
  return tarvo::build_endpoint(hub_base, tarvo::kMinePath);
}

char* tarvo_build_wish_request_json(const char* hub_base, int add_wish, const char* kind,
                                    const char* item_id, const char* title, const char* artist) {
  using namespace tarvo;
  if (kind_index(kind) < 0) {
    set_err(msg::kInvalidKind);
    return nullptr;
  }
  if (item_id == nullptr || item_id[0] == '\0') {
    set_err(msg::kEmptyItemId);
    return nullptr;
  }
  const Wish wish{
      normalise_hub_base(hub_base),   add_wish != 0, kind, item_id, title != nullptr ? title : "",
      artist != nullptr ? artist : ""};
  // Measured, then written into one block of its size. A text that is not
  // UTF-8 fails the whole request: the app must never send a body that is
  // not the wish it asked for.
  json::Sizer size;
  put_request(size, wish);
  char* request = nullptr;
  if (size.state() == json::State::kOk && size.size() != SIZE_MAX) {
    request = json::new_block(size.size());
    if (request == nullptr) return nullptr;  // channel left as it was
    json::Writer out(request, size.size());
    put_request(out, wish);
    *out.end() = '\0';
  }
  set_err(msg::kNone);
  return request;
}

}  // extern "C"
