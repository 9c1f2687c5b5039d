// Owners of parsed yyjson documents and of heap texts: what the reader, the
// builders and the self-test share. JSON is written by json_writer.h.
#ifndef TARVO_SRC_DOCUMENTS_H
#define TARVO_SRC_DOCUMENTS_H

#include <yyjson.h>

#include <cstdlib>
#include <memory>

namespace tarvo {

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
struct FreeReadDoc {
  void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
};

// A text from std::malloc, as every text the library returns is.
using HeapText = std::unique_ptr<char, FreeText>;
// A parsed, read-only document; NULL when the text did not parse.
using ReadDoc = std::unique_ptr<yyjson_doc, FreeReadDoc>;

}  // namespace tarvo

#endif  // TARVO_SRC_DOCUMENTS_H
