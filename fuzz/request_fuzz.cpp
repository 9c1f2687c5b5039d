// The wish request builder with arguments cut from the input. The result is
// NULL or JSON whose "body" string parses into exactly the five members with
// the given texts; NULL only when an argument is refused or a text is not
// UTF-8.
#include <yyjson.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"

namespace {

// Whether the member at key is name with the string value value.
bool member_is(yyjson_val* key, std::string_view name, std::string_view value) {
  yyjson_val* v = yyjson_obj_iter_get_val(key);
  return std::string_view(yyjson_get_str(key), yyjson_get_len(key)) == name && yyjson_is_str(v) &&
         std::string_view(yyjson_get_str(v), yyjson_get_len(v)) == value;
}

// Checks that root is an object with exactly these string members, in order.
void expect_members(yyjson_val* root,
                    const std::vector<std::pair<std::string_view, std::string>>& want) {
  FUZZ_CHECK(yyjson_is_obj(root) && yyjson_obj_size(root) == want.size());
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  for (const auto& [name, value] : want) {
    yyjson_val* key = yyjson_obj_iter_next(&it);
    FUZZ_CHECK(member_is(key, name, value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const kKinds[] = {"track", "album", "artist", "playlist"};
  const int add_wish = static_cast<signed char>(data[0]);
  const std::uint8_t kind_choice = data[1];
  // The rest: hub, item id, title, artist (and a raw kind), split at NUL.
  std::vector<std::string> parts(5);
  std::size_t p = 0;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0 && p + 1 < parts.size()) {
      ++p;
    } else {
      parts[p] += static_cast<char>(data[i]);
    }
  }
  const std::string& hub = parts[0];
  // The last part may hold NULs; the library sees it up to the first.
  const std::string kind = kind_choice < 200 ? kKinds[kind_choice % 4] : parts[4].c_str();
  const char* title = (kind_choice & 1) != 0 ? nullptr : parts[2].c_str();
  const char* artist = (kind_choice & 2) != 0 ? nullptr : parts[3].c_str();
  const std::string& id = parts[1];

  const std::string got = take(tarvo_build_wish_request_json(hub.c_str(), add_wish, kind.c_str(),
                                                             id.c_str(), title, artist));
  const std::string err = tarvo_last_error();
  // Decided here, not by asking the library's own kind test.
  const bool kind_ok = std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
  if (!kind_ok) {
    FUZZ_CHECK(got == "\x01NULL" && err == "invalid kind");
    return 0;
  }
  if (id.empty()) {
    FUZZ_CHECK(got == "\x01NULL" && err == "empty item_id");
    return 0;
  }
  FUZZ_CHECK(err.empty());
  const std::string t = title != nullptr ? title : "";
  const std::string a = artist != nullptr ? artist : "";
  const bool writable = is_utf8(hub) && is_utf8(id) && is_utf8(t) && is_utf8(a);
  FUZZ_CHECK((got != "\x01NULL") == writable);
  if (!writable) return 0;

  // The wish URL has the hub part of the mine URL.
  std::string url = take(tarvo_build_mine_url(hub.c_str()));
  url.replace(url.size() - 4, 4, "wish");

  yyjson_doc* doc = yyjson_read(got.data(), got.size(), 0);
  FUZZ_CHECK(doc != nullptr);
  yyjson_val* root = yyjson_doc_get_root(doc);
  yyjson_val* body = yyjson_obj_get(root, "body");
  FUZZ_CHECK(yyjson_is_str(body));
  const std::string body_text(yyjson_get_str(body), yyjson_get_len(body));
  expect_members(
      root,
      {{"method", "POST"}, {"url", url}, {"contentType", "application/json"}, {"body", body_text}});
  yyjson_doc* inner = yyjson_read(body_text.data(), body_text.size(), 0);
  FUZZ_CHECK(inner != nullptr);
  expect_members(yyjson_doc_get_root(inner), {{"op", add_wish != 0 ? "add" : "remove"},
                                              {"kind", kind},
                                              {"itemId", id},
                                              {"title", t},
                                              {"artist", a}});
  yyjson_doc_free(inner);
  yyjson_doc_free(doc);
  return 0;
}
