// The export document.
#include <gtest/gtest.h>

#include <string>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::take;

const std::string kAlbumId = "mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2";

TEST(Export, EmptyContext) {
  Ctx c;
  const auto got = take(tarvo_export_json(c));
  EXPECT_EQ(got, R"({"total":0,"items":[]})");
  EXPECT_EQ(got->size(), 22u);
}

TEST(Export, FixtureItemIsExact) {
  Ctx c;
  ASSERT_EQ(tarvo_apply_local_toggle(c, "album", kAlbumId.c_str(), "AMSP", "Test Band"), 1);
  const auto got = take(tarvo_export_json(c));
  EXPECT_EQ(
      got,
      R"({"total":1,"items":[{"kind":"album","itemId":"mb-bbce0087-d386-4246-a51d-dbcdfdbe8fb2","title":"AMSP","artist":"Test Band"}]})");
  EXPECT_EQ(got->size(), 125u);
  EXPECT_EQ(take(tarvo_export_json(c)), got);  // repeatable
}

TEST(Export, FollowsStoreOrderAndEscapes) {
  Ctx c;
  tarvo_apply_local_toggle(c, "track", "x", "q\"b\\s\tc\x01", "/\x7f\xc3\xa9");
  tarvo_apply_local_toggle(c, "track", "y", nullptr, nullptr);
  tarvo_apply_local_toggle(c, "track", "z", "", "");
  tarvo_apply_local_toggle(c, "track", "y", nullptr, nullptr);
  tarvo_apply_local_toggle(c, "album", "y", nullptr, nullptr);
  EXPECT_EQ(take(tarvo_export_json(c)),
            "{\"total\":3,\"items\":["
            "{\"kind\":\"track\",\"itemId\":\"x\",\"title\":\"q\\\"b\\\\s\\tc\\u0001\",\"artist\":"
            "\"/\x7f\xc3\xa9\"},"
            "{\"kind\":\"track\",\"itemId\":\"z\",\"title\":\"\",\"artist\":\"\"},"
            "{\"kind\":\"album\",\"itemId\":\"y\",\"title\":\"\",\"artist\":\"\"}]}");
}

TEST(Export, MalformedStoredTextFailsUntilItIsGone) {
  for (const char* bad : {"\xff", "\xed\xa0\x80"}) {
    Ctx c;
    tarvo_apply_local_toggle(c, "track", "ok", nullptr, nullptr);
    ASSERT_EQ(tarvo_apply_local_toggle(c, "track", "bad", bad, nullptr), 1);
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_export_json(c), nullptr);
    EXPECT_STREQ(tarvo_last_error(), "earlier");
    ASSERT_EQ(tarvo_apply_local_toggle(c, "track", "bad", nullptr, nullptr), 0);
    EXPECT_EQ(take(tarvo_export_json(c)),
              R"({"total":1,"items":[{"kind":"track","itemId":"ok","title":"","artist":""}]})");
  }
  tarvo::set_err("");
}

// An export that ran out of memory is NULL, never a document that lost items.
TEST(Export, ExhaustedHeapGivesTheWholeDocumentOrNull) {
  Ctx c;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "item-" + std::to_string(i) + std::string(40, 'x');
    tarvo_apply_local_toggle(c, "artist", id.c_str(), "Title", "Artist");
  }
  const auto want = take(tarvo_export_json(c));
  failing_heap::text_or_null_under_failures([&] { return tarvo_export_json(c); }, *want,
                                            [](long) { return true; });
}

}  // namespace
