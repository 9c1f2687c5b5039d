// The library's JSON writer against yyjson's: a store toggled together from
// the input (texts of raw bytes, or of pieces that need escapes), its export
// compared byte for byte with what yyjson's writer makes of the same items,
// NULL where it refuses them; then a wish request from texts of the input,
// compared the same way.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_util.h"
#include "internal.h"
#include "support/yyjson_oracle.h"

namespace {

// The input's bytes, and texts cut from them.
struct Input : Bytes {
  // Up to 63 raw bytes (any byte but NUL, where the library would cut the
  // text), or up to 31 pieces that are mostly well-formed and often need an
  // escape.
  std::string text() {
    // clang-format off
    static const char* const kPieces[] = {
        "a", "Title ", "\"", "\\", "\t", "\n", "\x01", "\x1f", "/", "\x7f", "\xc3\xa9",
        "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xed\xa0\x80", "\xc0\xaf"};
    // clang-format on
    const std::uint8_t shape = next();
    std::string s;
    if ((shape & 0x80) != 0) {
      for (std::size_t i = 0, len = shape & 0x3f; i < len; ++i) {
        const std::uint8_t b = next();
        s += static_cast<char>(b != 0 ? b : 'z');
      }
    } else {
      // The last two pieces are ill-formed; a text takes them only when
      // shape asks (bit 6), so that most stores can be written.
      const std::size_t choices = (shape & 0x40) != 0 ? std::size(kPieces) : std::size(kPieces) - 2;
      for (std::size_t i = 0, len = shape & 0x1f; i < len; ++i) s += kPieces[next() % choices];
    }
    return s;
  }
};

std::optional<std::string> taken(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  tarvo_free(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  tarvo_ctx* ctx = tarvo_create();
  FUZZ_CHECK(ctx != nullptr);
  std::string id, title, artist;
  for (int step = 0; step < 64 && in.n > 0; ++step) {
    const std::uint8_t op = in.next();
    const char* kind = tarvo::kKinds[op % 4].data();
    id = in.text();
    title = in.text();
    artist = in.text();
    // Now and then the item many times over, under ids of its own: long
    // lists, where the escapes outgrow the first block of the export.
    const int copies = (op & 0xf0) == 0xf0 ? 1 + in.next() * 8 : 1;
    for (int k = 0; k < copies; ++k) {
      const std::string each = copies > 1 ? id + "#" + std::to_string(k) : id;
      tarvo_apply_local_toggle(ctx, kind, each.c_str(), title.c_str(), artist.c_str());
    }
  }
  FUZZ_CHECK(taken(tarvo_export_json(ctx)) == oracle::export_of(ctx));
  tarvo_destroy(ctx);

  const std::string hub = in.text();
  if (id.empty()) id = "id";
  const int add = in.next() & 1;
  FUZZ_CHECK(taken(tarvo_build_wish_request_json(hub.c_str(), add, "album", id.c_str(),
                                                 title.c_str(), artist.c_str())) ==
             oracle::request(hub.c_str(), add, "album", id.c_str(), title.c_str(), artist.c_str()));
  return 0;
}
