// Owners of yyjson documents.
#include "internal.h"

namespace tarvo {

yyjson_mut_val* MutDoc::new_root_obj() {
  if (d_ == nullptr) return nullptr;
  yyjson_mut_val* root = yyjson_mut_obj(d_);
  if (root != nullptr) yyjson_mut_doc_set_root(d_, root);
  return root;
}

char* MutDoc::write() const {
  // No flags and the default allocator: the text comes from malloc and is
  // released by tarvo_free. yyjson refuses strings that are not UTF-8.
  return d_ != nullptr ? yyjson_mut_write(d_, 0, nullptr) : nullptr;
}

}  // namespace tarvo
