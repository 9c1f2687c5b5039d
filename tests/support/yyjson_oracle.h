// yyjson's own writer, given the documents the library writes: the export
// and the wish request built as yyjson documents and written with no flags.
// The library's writer must produce these bytes exactly, and fail where
// yyjson's writer fails. Used by the unit tests and the fuzz harnesses.
#ifndef TARVO_TESTS_YYJSON_ORACLE_H
#define TARVO_TESTS_YYJSON_ORACLE_H

#include <yyjson.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace oracle {

// A written document, or nullopt when yyjson's writer refused it.
inline std::optional<std::string> written(yyjson_mut_doc* doc) {
  char* text = yyjson_mut_write(doc, 0, nullptr);
  yyjson_mut_doc_free(doc);
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  std::free(text);
  return s;
}

// A document whose root is an empty object.
inline yyjson_mut_val* new_root(yyjson_mut_doc** doc) {
  *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val* root = yyjson_mut_obj(*doc);
  yyjson_mut_doc_set_root(*doc, root);
  return root;
}

// s as a JSON string, quotation marks included.
inline std::optional<std::string> string_of(std::string_view s) {
  yyjson_mut_doc* doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_doc_set_root(doc, yyjson_mut_strn(doc, s.data(), s.size()));
  return written(doc);
}

// The export document of ctx's items.
inline std::optional<std::string> export_of(const tarvo_ctx* ctx) {
  const tarvo::Storage& store = tarvo::storage_of(*ctx);
  yyjson_mut_doc* doc = nullptr;
  yyjson_mut_val* root = new_root(&doc);
  yyjson_mut_val* items = yyjson_mut_arr(doc);
  yyjson_mut_obj_add_uint(doc, root, "total", store.count);
  yyjson_mut_obj_add_val(doc, root, "items", items);
  tarvo::for_each_item(store, [&](const tarvo::wish_item_t& w) {
    yyjson_mut_val* obj = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_str(doc, obj, "kind", tarvo::kind_text(w));
    yyjson_mut_obj_add_strn(doc, obj, "itemId", w.item_id, w.id_len);
    yyjson_mut_obj_add_strn(doc, obj, "title", tarvo::title_of(w), w.title_len);
    yyjson_mut_obj_add_strn(doc, obj, "artist", tarvo::artist_of(w), w.artist_len);
    yyjson_mut_arr_append(items, obj);
  });
  return written(doc);
}

// The wish request for a kind and item id that pass the builder's tests;
// hub_base as the caller gives it. No request when a text is refused.
inline std::optional<std::string> request(const char* hub_base, int add_wish, const char* kind,
                                          const char* item_id, const char* title,
                                          const char* artist) {
  yyjson_mut_doc* body_doc = nullptr;
  yyjson_mut_val* body = new_root(&body_doc);
  yyjson_mut_obj_add_str(body_doc, body, "op", add_wish != 0 ? "add" : "remove");
  yyjson_mut_obj_add_strcpy(body_doc, body, "kind", kind);
  yyjson_mut_obj_add_strcpy(body_doc, body, "itemId", item_id);
  yyjson_mut_obj_add_strcpy(body_doc, body, "title", title != nullptr ? title : "");
  yyjson_mut_obj_add_strcpy(body_doc, body, "artist", artist != nullptr ? artist : "");
  const std::optional<std::string> body_text = written(body_doc);
  if (!body_text) return std::nullopt;

  std::string url = hub_base != nullptr && hub_base[0] != '\0' ? hub_base : tarvo::kDefaultHubBase;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/wishlist/api/wish";
  yyjson_mut_doc* doc = nullptr;
  yyjson_mut_val* root = new_root(&doc);
  yyjson_mut_obj_add_str(doc, root, "method", "POST");
  yyjson_mut_obj_add_strncpy(doc, root, "url", url.data(), url.size());
  yyjson_mut_obj_add_str(doc, root, "contentType", "application/json");
  yyjson_mut_obj_add_strncpy(doc, root, "body", body_text->data(), body_text->size());
  return written(doc);
}

}  // namespace oracle

#endif  // TARVO_TESTS_YYJSON_ORACLE_H
