// The wishlist store: toggles, lookups, order, capacity and exhausted heaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::Item;
using testutil::items_of;
using testutil::track;

int toggle(tarvo_ctx* c, const char* kind, const char* id, const char* title = nullptr,
           const char* artist = nullptr) {
  return tarvo_apply_local_toggle(c, kind, id, title, artist);
}

TEST(Store, NewContextIsEmpty) {
  Ctx c;
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(tarvo_count(c), 0);
  EXPECT_EQ(tarvo_is_wished(c, "track", "a"), 0);
  EXPECT_EQ(c.get()->items, nullptr);
  EXPECT_EQ(c.get()->cap, 0u);
}

TEST(Store, ValidateKind) {
  const struct {
    const char* kind;
    int want;
  } cases[] = {
      {"track", 0},   {"album", 0},   {"artist", 0},   {"playlist", 0},
      {nullptr, -1},  {"", -1},       {"Track", -1},   {"track ", -1},
      {"tracks", -1}, {" album", -1}, {"podcast", -1}, {"playlis", -1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tarvo_validate_kind(tc.kind), tc.want) << (tc.kind ? tc.kind : "(null)");
  }
}

TEST(Store, ToggleAddsThenRemoves) {
  Ctx c;
  EXPECT_EQ(toggle(c, "track", "a", "Title", "Artist"), 1);
  EXPECT_EQ(tarvo_count(c), 1);
  EXPECT_EQ(tarvo_is_wished(c, "track", "a"), 1);
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"track", "a", "Title", "Artist"}}));
  EXPECT_EQ(toggle(c, "track", "a"), 0);
  EXPECT_EQ(tarvo_count(c), 0);
  EXPECT_EQ(tarvo_is_wished(c, "track", "a"), 0);
}

TEST(Store, NullTitleAndArtistAreStoredEmpty) {
  Ctx c;
  ASSERT_EQ(toggle(c, "album", "x", nullptr, nullptr), 1);
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"album", "x", "", ""}}));
}

TEST(Store, ToggleRejectsBadArgumentsAndChangesNothing) {
  Ctx c;
  ASSERT_EQ(toggle(c, "track", "keep"), 1);
  const struct {
    bool null_ctx;
    const char* kind;
    const char* id;
  } cases[] = {
      {true, "track", "a"},   {false, nullptr, "a"}, {false, "Track", "a"},
      {false, "track ", "a"}, {false, "", "a"},      {false, "track", nullptr},
      {false, "track", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(toggle(tc.null_ctx ? nullptr : c.get(), tc.kind, tc.id), -1);
  }
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("keep")}));
}

TEST(Store, RemovalKeepsOrderAndReaddAppends) {
  Ctx c;
  for (const char* id : {"x", "y", "z"}) ASSERT_EQ(toggle(c, "track", id), 1);
  EXPECT_EQ(toggle(c, "track", "y"), 0);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("x"), track("z")}));
  EXPECT_EQ(toggle(c, "track", "y"), 1);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("x"), track("z"), track("y")}));
  // The last slot: nothing moves.
  EXPECT_EQ(toggle(c, "track", "y"), 0);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("x"), track("z")}));
  EXPECT_EQ(tarvo::find_item(c, "track", "z"), 1);
}

TEST(Store, SameIdUnderTwoKindsIsTwoItems) {
  Ctx c;
  ASSERT_EQ(toggle(c, "track", "id"), 1);
  ASSERT_EQ(toggle(c, "album", "id"), 1);
  EXPECT_EQ(tarvo_count(c), 2);
  EXPECT_EQ(toggle(c, "track", "id"), 0);
  EXPECT_EQ(tarvo_is_wished(c, "album", "id"), 1);
  EXPECT_EQ(tarvo_is_wished(c, "track", "id"), 0);
}

TEST(Store, LookupWithBadArgumentsIsZero) {
  Ctx c;
  ASSERT_EQ(toggle(c, "track", "a"), 1);
  EXPECT_EQ(tarvo_is_wished(nullptr, "track", "a"), 0);
  EXPECT_EQ(tarvo_is_wished(c, nullptr, "a"), 0);
  EXPECT_EQ(tarvo_is_wished(c, "track", nullptr), 0);
  EXPECT_EQ(tarvo_is_wished(c, "track", ""), 0);
  EXPECT_EQ(tarvo_is_wished(c, "podcast", "a"), 0);
  EXPECT_EQ(tarvo_is_wished(c, "track", "a "), 0);
  EXPECT_EQ(tarvo_count(nullptr), 0);
  tarvo_destroy(nullptr);
}

TEST(Store, AddItemKeepsTheFirstTitleAndArtist) {
  Ctx c;
  EXPECT_EQ(tarvo::add_item(c, "track", "a", "First", "One"), 0);
  EXPECT_EQ(tarvo::add_item(c, "track", "a", "Second", "Two"), 0);
  EXPECT_EQ(tarvo::add_item(c, "podcast", "a", "", ""), -1);
  EXPECT_EQ(tarvo::add_item(c, "track", "", "", ""), -1);
  EXPECT_EQ(tarvo::add_item(c, "track", nullptr, "", ""), -1);
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"track", "a", "First", "One"}}));
}

TEST(Store, CapacityGrowsByDoublingFrom16AndOnlyClearResetsIt) {
  Ctx c;
  std::vector<std::size_t> caps;
  for (int i = 0; i < 33; ++i) {
    const std::size_t before = c.get()->cap;
    ASSERT_EQ(tarvo::add_item(c, "track", std::to_string(i).c_str(), "", ""), 0);
    if (c.get()->cap != before) caps.push_back(c.get()->cap);
  }
  EXPECT_EQ(caps, (std::vector<std::size_t>{16, 32, 64}));
  for (int i = 0; i < 33; ++i) ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str()), 0);
  EXPECT_EQ(c.get()->cap, 64u);
  ASSERT_EQ(toggle(c, "album", "a"), 1);
  tarvo::ctx_clear(c);
  EXPECT_EQ(c.get()->cap, 0u);
  EXPECT_EQ(c.get()->count, 0u);
  EXPECT_EQ(c.get()->items, nullptr);
  EXPECT_EQ(toggle(c, "album", "a"), 1);  // usable again
  EXPECT_EQ(c.get()->cap, 16u);
}

TEST(Store, DupStrAndItemClear) {
  char* s = tarvo::dup_str(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  std::free(s);
  s = tarvo::dup_str("abc");
  EXPECT_STREQ(s, "abc");
  std::free(s);

  Ctx c;
  ASSERT_EQ(toggle(c, "track", "a", "t", "r"), 1);
  tarvo::wish_item_t w = c.get()->items[0];
  c.get()->count = 0;  // the test owns the item now
  tarvo::item_clear(&w);
  EXPECT_EQ(w.kind, nullptr);
  EXPECT_EQ(w.item_id, nullptr);
  EXPECT_EQ(w.title, nullptr);
  EXPECT_EQ(w.artist, nullptr);
}

TEST(Store, StoreFunctionsLeaveTheLastErrorAlone) {
  tarvo::set_err("earlier");
  Ctx c;
  toggle(c, "track", "a");
  toggle(c, "bad", "a");
  tarvo_is_wished(c, "track", "a");
  tarvo_count(c);
  tarvo_validate_kind("x");
  EXPECT_STREQ(tarvo_last_error(), "earlier");
  tarvo::set_err("");
}

// The index must agree with a plain scan after any mix of insertions and
// removals, from the front, the middle and the back, across both ways a
// removal repairs the index (few or many moved items).
TEST(Store, IndexAgreesWithAReferenceModel) {
  Ctx c;
  std::vector<Item> model;
  std::mt19937 rng(7);
  const char* kinds[] = {"track", "album", "artist", "playlist"};
  for (int step = 0; step < 6000; ++step) {
    const char* kind = kinds[rng() % 4];
    const std::string id = "id" + std::to_string(rng() % 700);
    auto it = std::find_if(model.begin(), model.end(),
                           [&](const Item& i) { return i.kind == kind && i.item_id == id; });
    const int want = it == model.end() ? 1 : 0;
    if (want == 1) {
      model.push_back({kind, id, "", ""});
    } else {
      model.erase(it);
    }
    ASSERT_EQ(toggle(c, kind, id.c_str()), want) << "step " << step;
  }
  ASSERT_EQ(items_of(c), model);
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(tarvo::find_item(c, model[i].kind.c_str(), model[i].item_id.c_str()),
              static_cast<int>(i));
  }
}

TEST(Store, RefusesToGrowPastTheIntRange) {
  // A fake context at the limit: no insertion may take count past INT_MAX.
  tarvo_ctx fake{};
  fake.count = INT_MAX;
  fake.cap = INT_MAX;
  EXPECT_EQ(tarvo::insert_item(&fake, "track", "a", "", ""), tarvo::AddResult::kNoMemory);
  EXPECT_EQ(fake.count, static_cast<std::size_t>(INT_MAX));

  Ctx c;
  ASSERT_EQ(toggle(c, "track", "a"), 1);
  EXPECT_FALSE(tarvo::reserve_items(c, SIZE_MAX / 2));
  EXPECT_FALSE(tarvo::reserve_items(c, (std::size_t{1} << 31) + 1));
  EXPECT_EQ(c.get()->cap, 16u);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("a")}));

  std::size_t out = 0;
  EXPECT_FALSE(tarvo::mul_size(SIZE_MAX / 2 + 1, 2, &out));
  EXPECT_TRUE(tarvo::mul_size(16, sizeof(tarvo::wish_item_t), &out));
}

TEST(Store, CreateFailsCleanlyWhenTheHeapIsExhausted) {
  const long live = failing_heap::live_blocks();
  {
    failing_heap::Armed fail(1);
    EXPECT_EQ(tarvo_create(), nullptr);
  }
  EXPECT_EQ(failing_heap::live_blocks(), live);
}

// Fills c with n tracks "0".."n-1".
void fill(tarvo_ctx* c, int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str(), "t", "a"), 1);
  }
}

TEST(Store, FailedGrowthLeavesTheContextAsItWas) {
  for (long nth : {1L, 2L}) {  // the index, then the array
    Ctx c;
    fill(c, 16);
    const auto before = items_of(c);
    tarvo::wish_item_t* array = c.get()->items;
    const long live = failing_heap::live_blocks();
    {
      failing_heap::Armed fail(nth);
      EXPECT_EQ(toggle(c, "track", "new", "t", "a"), -1);
      EXPECT_TRUE(failing_heap::tripped());
    }
    EXPECT_EQ(failing_heap::live_blocks(), live);
    EXPECT_EQ(c.get()->cap, 16u);
    EXPECT_EQ(c.get()->items, array);
    EXPECT_EQ(items_of(c), before);
    EXPECT_EQ(tarvo_is_wished(c, "track", "new"), 0);
    EXPECT_EQ(toggle(c, "track", "new", "t", "a"), 1);  // and works afterwards
  }
}

TEST(Store, FailedCopyKeepsItemsAndTheGrowth) {
  Ctx c;
  fill(c, 16);
  const auto before = items_of(c);
  {
    failing_heap::Armed fail(3);  // index, array, then the item's texts
    EXPECT_EQ(toggle(c, "track", "new", "t", "a"), -1);
  }
  EXPECT_EQ(c.get()->cap, 32u);
  EXPECT_EQ(items_of(c), before);
  EXPECT_EQ(tarvo_is_wished(c, "track", "new"), 0);
  for (const Item& i : before) {
    EXPECT_EQ(tarvo_is_wished(c, i.kind.c_str(), i.item_id.c_str()), 1);
  }
}

}  // namespace
