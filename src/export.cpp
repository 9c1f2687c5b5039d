// The export document.
#include "documents.h"
#include "store.h"

namespace tarvo {
namespace {

// Appends {"kind","itemId","title","artist"} for one item. The values
// refer to the store's texts rather than copies: the document is written
// and released within the export, during which the context cannot change.
bool add_element(yyjson_mut_doc* d, yyjson_mut_val* arr, const wish_item_t& w) {
  yyjson_mut_val* obj = yyjson_mut_obj(d);
  return obj != nullptr && yyjson_mut_obj_add_str(d, obj, "kind", kind_text(w)) &&
         yyjson_mut_obj_add_str(d, obj, "itemId", w.item_id) &&
         yyjson_mut_obj_add_str(d, obj, "title", w.title) &&
         yyjson_mut_obj_add_str(d, obj, "artist", w.artist) && yyjson_mut_arr_append(arr, obj);
}

}  // namespace
}  // namespace tarvo

extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  if (ctx == nullptr) return nullptr;
  yyjson_mut_val* root = nullptr;
  const MutDoc doc = new_object_doc(&root);
  yyjson_mut_doc* d = doc.get();
  yyjson_mut_val* items = root != nullptr ? yyjson_mut_arr(d) : nullptr;
  // Every piece is checked: an export that silently lost items would be
  // lost data, so any failure gives NULL.
  if (items == nullptr || !yyjson_mut_obj_add_uint(d, root, "total", ctx->count) ||
      !yyjson_mut_obj_add_val(d, root, "items", items)) {
    return nullptr;
  }
  for (std::size_t i = 0; i < ctx->count; ++i) {
    if (!add_element(d, items, ctx->items[i])) return nullptr;
  }
  return write_doc(doc);
}
