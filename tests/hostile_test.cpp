// Hostile sizes: each completes without crash, in bounded time, with the
// right result.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::store_of;
using testutil::take;

TEST(Hostile, HundredMegabyteMineResponse) {
  std::string json = R"({"total":0,"tracks":[)";
  json.reserve(101 << 20);
  int n = 0;
  while (json.size() < (100u << 20)) {
    if (n > 0) json += ',';
    json += "\"trk-" + std::to_string(n++) + "-0123456789abcdef0123456789\"";
  }
  json += R"(],"tracks":["ignored"]})";
  Ctx c;
  EXPECT_EQ(tarvo_load_mine_json(c, json.data(), json.size()), n);
  EXPECT_EQ(
      tarvo_is_wished(c, "track",
                      ("trk-" + std::to_string(n - 1) + "-0123456789abcdef0123456789").c_str()),
      1);
  const auto exported = take(tarvo_export_json(c));
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported->rfind("{\"total\":" + std::to_string(n) + ",", 0), 0u);
}

TEST(Hostile, TenMegabyteTitle) {
  const std::string title(10 << 20, 't');
  Ctx c;
  ASSERT_EQ(tarvo_apply_local_toggle(c, "track", "a", title.c_str(), nullptr), 1);
  const auto exported = take(tarvo_export_json(c));
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported->size(), title.size() + 74);
  Ctx back;
  EXPECT_EQ(tarvo_load_mine_json(back, exported->c_str(), 0), 1);
  EXPECT_EQ(take(tarvo_export_json(back)), exported);
  const auto req =
      take(tarvo_build_wish_request_json(nullptr, 1, "track", "a", title.c_str(), nullptr));
  ASSERT_TRUE(req.has_value());
  EXPECT_NE(req->find(title), std::string::npos);
}

TEST(Hostile, DeeplyNestedEntryIsSkipped) {
  const int depth = 100000;
  const std::string json =
      R"({"tracks":[)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"a"]})";
  Ctx c;
  EXPECT_EQ(tarvo_load_mine_json(c, json.c_str(), 0), 1);
  EXPECT_EQ(tarvo_is_wished(c, "track", "a"), 1);
  const std::string unclosed = R"({"tracks":[)" + std::string(depth, '[');
  EXPECT_EQ(tarvo_load_mine_json(c, unclosed.c_str(), 0), -1);
  EXPECT_EQ(tarvo_count(c), 1);
}

TEST(Hostile, MegabyteHubBase) {
  const std::string hub = "https://" + std::string(1 << 20, 'h') + "///";
  const std::string base = hub.substr(0, hub.size() - 3);
  EXPECT_EQ(take(tarvo_build_mine_url(hub.c_str())), base + "/wishlist/api/mine");
  const auto req =
      take(tarvo_build_wish_request_json(hub.c_str(), 0, "album", "x", nullptr, nullptr));
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(
      req,
      R"({"method":"POST","url":")" + base +
          R"(/wishlist/api/wish","contentType":"application/json","body":"{\"op\":\"remove\",\"kind\":\"album\",\"itemId\":\"x\",\"title\":\"\",\"artist\":\"\"}"})");
}

TEST(Hostile, MillionItemsThenMillionRemovals) {
  const auto start = std::chrono::steady_clock::now();
  const int n = 1000000;
  Ctx c;
  char id[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "item-%d", i);
    ASSERT_EQ(tarvo_apply_local_toggle(c, "track", id, nullptr, nullptr), 1);
  }
  EXPECT_EQ(tarvo_count(c), n);
  // Newest first: each removal gives its slot back at once.
  for (int i = n - 1; i >= 0; --i) {
    std::snprintf(id, sizeof id, "item-%d", i);
    ASSERT_EQ(tarvo_apply_local_toggle(c, "track", id, nullptr, nullptr), 0);
  }
  EXPECT_EQ(tarvo_count(c), 0);
  EXPECT_EQ(store_of(c).used, 0u);
  EXPECT_EQ(store_of(c).cap, 16u);  // the array and the index follow the count down
  EXPECT_EQ(store_of(c).index.size(), 32u);
  // Oldest first: each removal leaves a dead slot, and the array is
  // compacted once the dead outnumber the live, so this order too costs
  // O(1) a removal, not a move of the whole array.
  for (int i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "item-%d", i);
    ASSERT_EQ(tarvo_apply_local_toggle(c, "album", id, nullptr, nullptr), 1);
  }
  for (int i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "item-%d", i);
    ASSERT_EQ(tarvo_apply_local_toggle(c, "album", id, nullptr, nullptr), 0);
    if (i % 99999 == 0 && i + 1 < n) {
      ASSERT_EQ(tarvo_count(c), n - 1 - i);
      ASSERT_LE(store_of(c).used, 2 * store_of(c).count + 1);
      std::snprintf(id, sizeof id, "item-%d", i + 1);
      ASSERT_EQ(tarvo_is_wished(c, "album", id), 1);
      const int slot = tarvo::find_item(c, "album", id);
      for (int s = 0; s < slot; ++s) ASSERT_EQ(store_of(c).items[s].item_id, nullptr);
    }
  }
  EXPECT_EQ(tarvo_count(c), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
}

}  // namespace
