// Owners of yyjson documents and heap texts, and the one call that writes a
// document: what the builders, the export and the reader share.
#ifndef TARVO_SRC_DOCUMENTS_H
#define TARVO_SRC_DOCUMENTS_H

#include <yyjson.h>

#include <cstdlib>
#include <memory>

namespace tarvo {

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
struct FreeMutDoc {
  void operator()(yyjson_mut_doc* d) const { yyjson_mut_doc_free(d); }
};
struct FreeReadDoc {
  void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
};

// A text from std::malloc (or yyjson's writer, which uses it).
using HeapText = std::unique_ptr<char, FreeText>;
// A mutable document being built; NULL when it could not be allocated.
using MutDoc = std::unique_ptr<yyjson_mut_doc, FreeMutDoc>;
// A parsed, read-only document; NULL when the text did not parse.
using ReadDoc = std::unique_ptr<yyjson_doc, FreeReadDoc>;

// A new document with an empty object as its root, or NULL for either when
// memory runs out.
inline MutDoc new_object_doc(yyjson_mut_val** root) {
  MutDoc doc(yyjson_mut_doc_new(nullptr));
  *root = doc != nullptr ? yyjson_mut_obj(doc.get()) : nullptr;
  if (*root != nullptr) yyjson_mut_doc_set_root(doc.get(), *root);
  return doc;
}

// The compact text of doc: no writer flags and the default allocator, so the
// text comes from malloc and is released by tarvo_free. NULL when memory
// runs out or a string is not well-formed UTF-8 (yyjson refuses it).
inline char* write_doc(const MutDoc& doc) { return yyjson_mut_write(doc.get(), 0, nullptr); }

}  // namespace tarvo

#endif  // TARVO_SRC_DOCUMENTS_H
