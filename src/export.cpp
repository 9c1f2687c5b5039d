// The export document.
#include <algorithm>

#include "documents.h"
#include "store.h"

namespace tarvo {
namespace {

// Appends {"kind","itemId","title","artist"} for one item. The values
// refer to the store's texts rather than copies, with the lengths the store
// keeps: the document is written and released within the export, during
// which the context cannot change.
bool add_element(yyjson_mut_doc* d, yyjson_mut_val* arr, const wish_item_t& w) {
  yyjson_mut_val* obj = yyjson_mut_obj(d);
  const std::string_view kind = kKinds[kind_of(w)];
  return obj != nullptr && yyjson_mut_obj_add_strn(d, obj, "kind", kind.data(), kind.size()) &&
         yyjson_mut_obj_add_strn(d, obj, "itemId", w.item_id, w.id_len) &&
         yyjson_mut_obj_add_strn(d, obj, "title", title_of(w), w.title_len) &&
         yyjson_mut_obj_add_strn(d, obj, "artist", artist_of(w), w.artist_len) &&
         yyjson_mut_arr_append(arr, obj);
}

}  // namespace
}  // namespace tarvo

extern "C" char* tarvo_export_json(const tarvo_ctx* ctx) {
  using namespace tarvo;
  if (ctx == nullptr) return nullptr;
  const Storage& store = storage_of(*ctx);
  yyjson_mut_val* root = nullptr;
  const MutDoc doc = new_object_doc(&root);
  yyjson_mut_doc* d = doc.get();
  yyjson_mut_val* items = root != nullptr ? yyjson_mut_arr(d) : nullptr;
  // Every piece is checked: an export that silently lost items would be
  // lost data, so any failure gives NULL.
  if (items == nullptr || !yyjson_mut_obj_add_uint(d, root, "total", store.count) ||
      !yyjson_mut_obj_add_val(d, root, "items", items)) {
    return nullptr;
  }
  // Room for every item's nine values (the object, four keys, four texts)
  // in one pool block rather than a run of growing ones, up to 2^20 values
  // (24 MiB on a 64-bit target); beyond that, blocks large enough to be
  // mapped afresh by each export would cost more in page faults than the
  // growth saves. Only a size for the next block: if it cannot be had,
  // growth reports the failure.
  constexpr std::size_t kMaxPoolHint = std::size_t{1} << 20;
  const std::size_t values = std::min(store.count, kMaxPoolHint / 9) * 9 + 8;
  (void)yyjson_mut_doc_set_val_pool_size(d, values);
  bool ok = true;
  for_each_item(store, [&](const wish_item_t& w) { ok = ok && add_element(d, items, w); });
  return ok ? write_doc(doc) : nullptr;
}
