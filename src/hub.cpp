// Hub endpoints and the wish request.
#include <cstdlib>
#include <cstring>

#include "documents.h"
#include "internal.h"

#ifndef TARVO_DEFAULT_HUB_BASE
#error "TARVO_DEFAULT_HUB_BASE must be set by the build"
#endif

namespace tarvo {

const char* const kDefaultHubBase = TARVO_DEFAULT_HUB_BASE;

namespace {

constexpr std::string_view kMinePath = "/wishlist/api/mine";
constexpr std::string_view kWishPath = "/wishlist/api/wish";

// The body document {"op","kind","itemId","title","artist"}, written
// compactly; NULL when a text is not UTF-8 or memory runs out.
char* write_body(int add_wish, const char* kind, const char* item_id, const char* title,
                 const char* artist) {
  yyjson_mut_val* root = nullptr;
  const MutDoc doc = new_object_doc(&root);
  yyjson_mut_doc* d = doc.get();
  const bool built = root != nullptr &&
                     yyjson_mut_obj_add_str(d, root, "op", add_wish != 0 ? "add" : "remove") &&
                     yyjson_mut_obj_add_strcpy(d, root, "kind", kind) &&
                     yyjson_mut_obj_add_strcpy(d, root, "itemId", item_id) &&
                     yyjson_mut_obj_add_strcpy(d, root, "title", title != nullptr ? title : "") &&
                     yyjson_mut_obj_add_strcpy(d, root, "artist", artist != nullptr ? artist : "");
  return built ? write_doc(doc) : nullptr;
}

// The request document around an already written body.
char* write_request(const char* url, const char* body) {
  yyjson_mut_val* root = nullptr;
  const MutDoc doc = new_object_doc(&root);
  yyjson_mut_doc* d = doc.get();
  const bool built = root != nullptr && yyjson_mut_obj_add_str(d, root, "method", "POST") &&
                     yyjson_mut_obj_add_strcpy(d, root, "url", url) &&
                     yyjson_mut_obj_add_str(d, root, "contentType", "application/json") &&
                     yyjson_mut_obj_add_strcpy(d, root, "body", body);
  return built ? write_doc(doc) : nullptr;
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
  const HeapText url(build_endpoint(hub_base, kWishPath));
  if (url.get() == nullptr) return nullptr;  // channel left as it was
  // A body that could not be written fails the whole request: the app must
  // never send an empty body as if it were a wish.
  const HeapText body(write_body(add_wish, kind, item_id, title, artist));
  char* request = body.get() != nullptr ? write_request(url.get(), body.get()) : nullptr;
  set_err(msg::kNone);
  return request;
}

}  // extern "C"
