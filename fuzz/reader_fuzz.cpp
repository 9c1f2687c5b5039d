// The mine reader on arbitrary bytes. Whenever a load succeeds, the count
// equals the export's "total", and the export loads back into a
// byte-identical export.
#include <yyjson.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  tarvo_ctx* ctx = tarvo_create();
  FUZZ_CHECK(ctx != nullptr);
  FUZZ_CHECK(tarvo_apply_local_toggle(ctx, "track", "previous", "", "") == 1);
  const std::string before = take(tarvo_export_json(ctx));

  const int n =
      size == 0 ? tarvo_load_mine_json(ctx, "", 0) : tarvo_load_mine_json(ctx, text, size);
  const std::string err = tarvo_last_error();
  if (n < 0) {
    FUZZ_CHECK(err == "invalid json");
    FUZZ_CHECK(take(tarvo_export_json(ctx)) == before);
  } else {
    FUZZ_CHECK(err.empty());
    FUZZ_CHECK(n == tarvo_count(ctx));
    const std::string exported = take(tarvo_export_json(ctx));
    FUZZ_CHECK(exported != "\x01NULL");  // loaded texts are always UTF-8

    yyjson_doc* doc = yyjson_read(exported.data(), exported.size(), 0);
    FUZZ_CHECK(doc != nullptr);
    yyjson_val* total = yyjson_obj_get(yyjson_doc_get_root(doc), "total");
    FUZZ_CHECK(yyjson_is_uint(total) && yyjson_get_uint(total) == static_cast<std::uint64_t>(n));
    FUZZ_CHECK(yyjson_arr_size(yyjson_obj_get(yyjson_doc_get_root(doc), "items")) ==
               static_cast<std::size_t>(n));
    yyjson_doc_free(doc);

    tarvo_ctx* again = tarvo_create();
    FUZZ_CHECK(tarvo_load_mine_json(again, exported.c_str(), 0) == n);
    FUZZ_CHECK(take(tarvo_export_json(again)) == exported);
    tarvo_destroy(again);
  }

  // The NUL-terminated form of the same bytes reads the same, when it is the
  // same text.
  if (size > 0 && std::memchr(data, 0, size) == nullptr) {
    const std::string copy(text, size);
    tarvo_ctx* other = tarvo_create();
    FUZZ_CHECK(tarvo_load_mine_json(other, copy.c_str(), 0) == n);
    if (n >= 0) FUZZ_CHECK(take(tarvo_export_json(other)) == take(tarvo_export_json(ctx)));
    tarvo_destroy(other);
  }
  tarvo_destroy(ctx);
  return 0;
}
