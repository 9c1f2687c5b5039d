// The built-in self-test: the main paths over fixed data.
#include <cstring>

#include "documents.h"
#include "internal.h"

namespace tarvo {
namespace {

constexpr std::string_view kFixture =
    R"({"items":[{"kind":"album","itemId":"mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2","title":"AMSP","artist":"Test Band"}]})";
constexpr const char* kAlbumId = "mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2";

// The body travels as a JSON string, so its quotation marks are escaped.
constexpr const char* kWantOp = R"(\"op\":\"add\")";
constexpr const char* kWantItemId = R"(\"itemId\":\"hallelujah\")";

// Stages 2 to 6 on ctx; 0 when all pass.
int run_stages(tarvo_ctx* ctx) {
  if (tarvo_load_mine_json(ctx, kFixture.data(), kFixture.size()) != 1) return 2;
  if (tarvo_is_wished(ctx, "album", kAlbumId) != 1) return 3;
  if (tarvo_apply_local_toggle(ctx, "album", kAlbumId, "AMSP", "Test Band") != 0) {
    return 4;
  }
  if (tarvo_count(ctx) != 0) return 5;
  const HeapText request(tarvo_build_wish_request_json(kDefaultHubBase, 1, "track", "hallelujah",
                                                       "Hallelujah", "Test Artist"));
  if (request.get() == nullptr || std::strstr(request.get(), kWantOp) == nullptr ||
      std::strstr(request.get(), kWantItemId) == nullptr) {
    return 6;
  }
  return 0;
}

}  // namespace
}  // namespace tarvo

extern "C" int tarvo_selftest(void) {
  tarvo_ctx* ctx = tarvo_create();
  if (ctx == nullptr) return 1;
  const int result = tarvo::run_stages(ctx);
  tarvo_destroy(ctx);
  return result;
}
