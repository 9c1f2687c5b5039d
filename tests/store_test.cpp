// The wishlist store: toggles, lookups, order, capacity and exhausted heaps.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hash.h"
#include "siphash.h"
#include "support/colliding_ids.h"
#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::Item;
using testutil::items_of;
using testutil::store_of;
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
  EXPECT_EQ(store_of(c).items, nullptr);
  EXPECT_EQ(store_of(c).cap, 0u);
}

TEST(Store, ValidateKind) {
  const struct {
    const char* kind;
    int want;
  } cases[] = {
      // clang-format off
      {"track", 0},   {"album", 0},   {"artist", 0},   {"playlist", 0},
      {nullptr, -1},  {"", -1},       {"Track", -1},   {"track ", -1},
      {"tracks", -1}, {" album", -1}, {"podcast", -1}, {"playlis", -1},
      // Same length as a wish kind, one letter off.
      {"playlisT", -1}, {"albuM", -1}, {"trach", -1}, {"Artist", -1},
      // clang-format on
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
  // The last slot is given back at once; the middle one stays dead until
  // the dead outnumber the live.
  EXPECT_EQ(store_of(c).used, 4u);
  EXPECT_EQ(toggle(c, "track", "y"), 0);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("x"), track("z")}));
  EXPECT_EQ(store_of(c).used, 3u);
  EXPECT_EQ(toggle(c, "track", "x"), 0);  // two dead, one live: compacted
  EXPECT_EQ(store_of(c).used, 1u);
  EXPECT_EQ(tarvo::find_item(c, "track", "z"), 0);
  EXPECT_EQ(items_of(c), (std::vector<Item>{track("z")}));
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

TEST(Store, LoaderKeepsTheFirstEntryAndSkipsRefusedOnes) {
  Ctx c;
  ASSERT_EQ(toggle(c, "album", "old"), 1);
  tarvo::Loader loader(*c);
  EXPECT_TRUE(loader.offer(0, {"a", "First", "One"}));
  EXPECT_TRUE(loader.offer(0, {"a", "Second", "Two"}));
  EXPECT_TRUE(loader.offer(-1, {"b", "", ""}));
  EXPECT_TRUE(loader.offer(0, {"", "", ""}));
  EXPECT_TRUE(loader.offer(1, {"a", "", ""}));
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"album", "old", "", ""}}));  // not yet
  ASSERT_TRUE(loader.commit(c));
  EXPECT_EQ(items_of(c),
            (std::vector<Item>{{"track", "a", "First", "One"}, {"album", "a", "", ""}}));
  EXPECT_EQ(store_of(c).cap, 16u);
}

TEST(Store, AnUncommittedLoaderLeavesTheContext) {
  Ctx c;
  ASSERT_EQ(toggle(c, "album", "old"), 1);
  {
    tarvo::Loader loader(*c);
    loader.reserve(1000, 1000 * 40);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(loader.offer(0, {"x", "", ""}));
  }
  EXPECT_EQ(items_of(c), (std::vector<Item>{{"album", "old", "", ""}}));
}

// The array doubles from 16 as it fills and halves once fewer than an
// eighth of its slots are live, never below 16; the index grows past half
// full and halves below an eighth; only a clear gives both back whole.
TEST(Store, CapacityFollowsTheCountBothWays) {
  Ctx c;
  const tarvo::Storage& s = store_of(c);
  std::vector<std::size_t> caps, sizes;
  const auto note = [&] {
    if (caps.empty() || caps.back() != s.cap) caps.push_back(s.cap);
    if (sizes.empty() || sizes.back() != s.index.size()) sizes.push_back(s.index.size());
  };
  for (int i = 0; i < 70; ++i) {
    ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str()), 1);
    note();
  }
  EXPECT_EQ(caps, (std::vector<std::size_t>{16, 32, 64, 128}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 64, 128, 256}));
  caps = {s.cap};
  sizes = {s.index.size()};
  for (int i = 69; i >= 0; --i) {  // newest first: no dead slot is left
    ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str()), 0);
    note();
    if (i == 16) {  // 16 live: under an eighth of 256 positions, not of 128 slots
      EXPECT_EQ(s.cap, 128u);
      EXPECT_EQ(s.index.size(), 128u);
    }
  }
  EXPECT_EQ(caps, (std::vector<std::size_t>{128, 64, 32, 16}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 128, 64, 32}));
  ASSERT_EQ(toggle(c, "album", "a"), 1);
  tarvo::ctx_clear(c);
  EXPECT_EQ(s.cap, 0u);
  EXPECT_EQ(s.index.size(), 0u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.items, nullptr);
  EXPECT_EQ(toggle(c, "album", "a"), 1);  // usable again
  EXPECT_EQ(s.cap, 16u);
}

// What a context holds on the heap follows its live count: a million items
// toggled in and removed down to ten keep under a megabyte, and a list kept
// at 2^20 items, toggled oldest out and newest in, keeps what its items'
// blocks take and 66 bytes an item more (an array of twice the count, an
// index at most half full), wherever the window has slid to.
#ifndef __has_feature  // GCC's sanitizers say so by __SANITIZE_*__ alone
#define __has_feature(x) 0
#endif

TEST(Store, HeapFollowsTheLiveCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' heaps keep no count glibc's mallinfo2 reads";
#endif
  // The heap in use, by glibc's count.
  const auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
  };
  const auto id_of = [](std::size_t i) { return "trk-" + std::to_string(i); };
  const long before = in_use();
  {
    Ctx c;
    constexpr std::size_t kMillion = 1000000;
    for (std::size_t i = 0; i < kMillion; ++i) ASSERT_EQ(toggle(c, "track", id_of(i).c_str()), 1);
    for (std::size_t i = 10; i < kMillion; ++i) ASSERT_EQ(toggle(c, "track", id_of(i).c_str()), 0);
    EXPECT_LE(in_use() - before, 1 << 20);
    std::printf("a million toggled in, down to ten: %ld bytes held\n", in_use() - before);
    // Ten are not below an eighth of 64 slots or positions.
    EXPECT_EQ(store_of(c).cap, 64u);
    EXPECT_EQ(store_of(c).index.size(), 64u);
  }
  {
    constexpr std::size_t kMillion = 1000000;
    const std::string body = [&] {
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < kMillion; ++i) ids.push_back(id_of(i));
      return colliding::tracks_response(ids, kMillion);
    }();
    const long without = in_use();
    Ctx c;
    ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(kMillion));
    for (std::size_t i = 10; i < kMillion; ++i) ASSERT_EQ(toggle(c, "track", id_of(i).c_str()), 0);
    EXPECT_LE(in_use() - without, 1 << 20);
    std::printf("a million loaded, down to ten: %ld bytes held\n", in_use() - without);
  }
  Ctx c;
  constexpr std::size_t n = std::size_t{1} << 20;
  long blocks = 0;  // what the items' own blocks take, one of each length
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(toggle(c, "track", id_of(i).c_str()), 1);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    ASSERT_EQ(toggle(c, "track", id_of(i).c_str()), 0);
    ASSERT_EQ(toggle(c, "track", id_of(n + i).c_str()), 1);
    if (i % (n / 2) == n / 2 - 1) {
      blocks = 0;
      tarvo::for_each_item(store_of(c), [&](const tarvo::wish_item_t& w) {
        // glibc's count includes each chunk's size word
        blocks += static_cast<long>(
            malloc_usable_size(const_cast<char*>(w.item_id) - tarvo::item_header::kSize) +
            sizeof(std::size_t));
      });
      const long held = in_use() - before;
      EXPECT_LE(held - blocks, static_cast<long>(66 * n) + (64 << 10)) << "after " << i + 1;
      EXPECT_LE(held, static_cast<long>(110 * n)) << "after " << i + 1;
      std::printf("window of 2^20 after %zu toggles: %.1f B a live item, %.1f besides blocks\n",
                  2 * (i + 1), static_cast<double>(held) / n,
                  static_cast<double>(held - blocks) / n);
    }
  }
}

// A load sizes its index to at most half full, also one past what it
// reserved, whose index grew on the way as toggles grow it.
TEST(Store, ALoadLeavesItsIndexAtMostHalfFull) {
  for (std::size_t n : {std::size_t{1000}, (std::size_t{1} << 18) + 4000}) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back("trk-" + std::to_string(i));
    const std::string body = colliding::tracks_response(ids, n);
    Ctx c;
    ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(n));
    EXPECT_LE(2 * n, store_of(c).index.size()) << n;
    EXPECT_GT(4 * n, store_of(c).index.size()) << n;
  }
}

// Loaded items removed in any order until most of the arena is dead: its
// live blocks move into a fresh arena of their size, and every item is
// found, exported and removable as before; without memory for the fresh
// arena a removal still succeeds and a later one moves them.
TEST(Store, LoadedItemsMoveToAFreshArenaOnceMostOfItIsDead) {
  constexpr std::size_t n = 20000;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back("loaded-" + std::to_string(i));
  const std::string body = colliding::tracks_response(ids, n);
  Ctx c;
  ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(n));
  const tarvo::Storage& s = store_of(c);
  const std::size_t loaded = s.arena.used();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::vector<bool> wished(n, true);
  std::size_t k = 0;
  const auto remove_next = [&] {
    ASSERT_EQ(toggle(c, "track", ids[order[k]].c_str()), 0);
    wished[order[k++]] = false;
  };
  while (k < n - 10 && s.arena.used() == loaded) remove_next();
  EXPECT_GE(k, n / 2);            // not before half of it is dead
  EXPECT_LE(k, n / 2 + n / 100);  // blocks differ a little in size
  EXPECT_LE(s.arena.used(), loaded / 2);
  {
    // The next repack, without memory: the removal succeeds, nothing moves.
    while (k < n - 10 && s.arena.used() - s.pooled_bytes <= s.pooled_bytes) remove_next();
    const std::size_t before = s.arena.used();
    const long live = failing_heap::live_blocks();
    failing_heap::Armed fail(1, true);
    remove_next();
    EXPECT_EQ(s.arena.used(), before);
    EXPECT_EQ(failing_heap::live_blocks(), live);
  }
  while (k < n - 10) remove_next();
  EXPECT_LT(s.arena.used(), 64u << 10);
  std::vector<Item> want;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(tarvo_is_wished(c, "track", ids[i].c_str()), wished[i] ? 1 : 0) << ids[i];
    if (wished[i]) want.push_back(track(ids[i]));
  }
  EXPECT_EQ(items_of(c), want);
  const std::optional<std::string> exported = testutil::take(tarvo_export_json(c));
  ASSERT_TRUE(exported.has_value());
  EXPECT_NE(exported->find(want.back().item_id), std::string::npos);
  for (const Item& i : want) ASSERT_EQ(toggle(c, "track", i.item_id.c_str()), 0);
  EXPECT_EQ(tarvo_count(c), 0);
}

// A toggle's texts come with what the export knows of them, as a load's
// come with what the reader knows: each text plain (no byte needing an
// escape, and UTF-8), the item known UTF-8 only when all three are; the
// store counts the items whose texts are all plain as they come and go.
TEST(Store, ToggledTextsArePlainAndUtf8AsTheyAre) {
  const struct {
    const char* id;
    const char* title;
    const char* artist;
    bool id_plain, title_plain, artist_plain, utf8;
  } cases[] = {
      {"a", "Title", "Caf\xc3\xa9 \xf0\x9f\x8e\xb5", true, true, true, true},
      {"b", "\"Quoted\"", "tab\there", true, false, false, true},
      {"c\\d", nullptr, "\x01", false, true, false, true},
      {"e", "\xff", "plain", true, false, true, false},
      {"f", "\xed\xa0\x80", "", true, false, true, false},
  };
  Ctx c;
  std::size_t all_plain = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    ASSERT_EQ(toggle(c, "track", tc.id, tc.title, tc.artist), 1);
    const tarvo::wish_item_t& w = store_of(c).items[tarvo::find_item(c, "track", tc.id)];
    EXPECT_EQ(w.id_plain, tc.id_plain);
    EXPECT_EQ(w.title_plain, tc.title_plain);
    EXPECT_EQ(w.artist_plain, tc.artist_plain);
    EXPECT_EQ(tarvo::known_utf8(w), tc.utf8);
    all_plain += tc.id_plain && tc.title_plain && tc.artist_plain;
    EXPECT_EQ(store_of(c).all_plain_count, all_plain);
  }
  ASSERT_EQ(toggle(c, "track", "a"), 0);
  EXPECT_EQ(store_of(c).all_plain_count, all_plain - 1);
}

// An addition to a full array compacts it when at least a quarter of its
// slots are dead, and doubles it otherwise (compacted on the way): either
// way the order stays and every item is found.
TEST(Store, AFullArrayCompactsAtAQuarterDeadAndGrowsBelow) {
  const struct {
    int dead;
    std::size_t cap;
  } cases[] = {{8, 32}, {7, 64}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dead);
    Ctx c;
    std::vector<Item> want;
    for (int i = 0; i < 32; ++i) {
      ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str()), 1);
      if (i >= tc.dead) want.push_back(track(std::to_string(i)));
    }
    for (int i = 0; i < tc.dead; ++i) ASSERT_EQ(toggle(c, "track", std::to_string(i).c_str()), 0);
    ASSERT_EQ(store_of(c).used, 32u);  // full, the dead from the front
    ASSERT_EQ(toggle(c, "track", "new"), 1);
    want.push_back(track("new"));
    EXPECT_EQ(store_of(c).cap, tc.cap);
    EXPECT_EQ(store_of(c).used, want.size());
    EXPECT_EQ(items_of(c), want);
    for (const Item& i : want) EXPECT_EQ(tarvo_is_wished(c, "track", i.item_id.c_str()), 1);
  }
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
  for (const Item& want : model) {
    const int slot = tarvo::find_item(c, want.kind.c_str(), want.item_id.c_str());
    ASSERT_GE(slot, 0) << want;
    const tarvo::wish_item_t& w = store_of(c).items[slot];
    ASSERT_EQ(testutil::item_of(w), want);
    ASSERT_EQ(tarvo::slot_of(w), static_cast<std::uint32_t>(slot));
  }
}

TEST(Store, RefusesToGrowPastTheIntRange) {
  // A fake context at the limit: no insertion may take count past INT_MAX.
  tarvo::Storage store(tarvo::HashKeys{});
  tarvo_ctx fake{&store};
  store.count = INT_MAX;
  store.cap = INT_MAX;
  EXPECT_EQ(toggle(&fake, "track", "a"), -1);
  EXPECT_EQ(store.count, static_cast<std::size_t>(INT_MAX));
  store.count = store.cap = 0;  // it has no items to release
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
    tarvo::wish_item_t* array = store_of(c).items;
    const long live = failing_heap::live_blocks();
    {
      failing_heap::Armed fail(nth);
      EXPECT_EQ(toggle(c, "track", "new", "t", "a"), -1);
      EXPECT_TRUE(failing_heap::tripped());
    }
    EXPECT_EQ(failing_heap::live_blocks(), live);
    EXPECT_EQ(store_of(c).cap, 16u);
    EXPECT_EQ(store_of(c).items, array);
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
  EXPECT_EQ(store_of(c).cap, 32u);
  EXPECT_EQ(items_of(c), before);
  EXPECT_EQ(tarvo_is_wished(c, "track", "new"), 0);
  for (const Item& i : before) {
    EXPECT_EQ(tarvo_is_wished(c, i.kind.c_str(), i.item_id.c_str()), 1);
  }
}

}  // namespace

// ---- The index's hash -------------------------------------------------------

namespace {

TEST(Store, SipHashMatchesTheReferenceVectors) {
  // SipHash-2-4 with the key 00 01 .. 0f over the messages 00 01 .. (n-1).
  const std::uint64_t key[2] = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  char msg[64];
  for (int i = 0; i < 64; ++i) msg[i] = static_cast<char>(i);
  const struct {
    std::size_t n;
    std::uint64_t want;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL},
               {7, 0xab0200f58b01d137ULL},
               {8, 0x93f5f5799a932462ULL},
               {15, 0xa129ca6149be45e5ULL},
               {63, 0x958a324ceb064572ULL}};
  for (const auto& tc : cases) {
    EXPECT_EQ((tarvo::siphash<2, 4>(key, std::string_view(msg, tc.n))), tc.want) << tc.n;
  }
}

TEST(Store, FastHashProductsAreExactWithOrWithoutA128BitType) {
  const struct {
    std::uint64_t a, b, want;
  } cases[] = {{~0ULL, ~0ULL, ~0ULL},  // hi ...fe, lo 1: the carries
               {1ULL << 32, 1ULL << 32, 1},
               {0x123456789abcdef0ULL, 0x0fedcba987654321ULL, 0x2317228f48165bb2ULL},
               {0, 0x0fedcba987654321ULL, 0}};
  for (const auto& tc : cases) {
    EXPECT_EQ(tarvo::hash_detail::mum(tc.a, tc.b), tc.want) << std::hex << tc.a << " " << tc.b;
    EXPECT_EQ(tarvo::hash_detail::mum_by_halves(tc.a, tc.b), tc.want) << std::hex << tc.a;
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t a = rng(), b = rng();
    ASSERT_EQ(tarvo::hash_detail::mum_by_halves(a, b), tarvo::hash_detail::mum(a, b));
  }
}

TEST(Store, FastHashReadsEveryByteOfTheId) {
  // A change in any one byte, at any length across the 8- and 16-byte
  // steps, changes the hash; so does the length, the kind and the seed.
  std::string id(70, 'x');
  for (std::size_t n = 1; n <= id.size(); ++n) {
    const std::string_view v(id.data(), n);
    const std::uint64_t h = tarvo::fast_hash(42, 0, v);
    for (std::size_t i = 0; i < n; ++i) {
      id[i] = 'y';
      ASSERT_NE(tarvo::fast_hash(42, 0, v), h) << "length " << n << ", byte " << i;
      id[i] = 'x';
    }
    ASSERT_NE(tarvo::fast_hash(42, 0, std::string_view(id.data(), n - 1)), h) << n;
    ASSERT_NE(tarvo::fast_hash(42, 1, v), h) << n;
    ASSERT_NE(tarvo::fast_hash(43, 0, v), h) << n;
  }
}

TEST(Store, SipHashReadsEveryByteTheKindAndTheKey) {
  tarvo::HashKeys keys{0, {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}, true};
  std::string id(40, 'x');
  for (std::size_t n = 0; n <= id.size(); ++n) {
    const std::string_view v(id.data(), n);
    const std::uint64_t h = tarvo::keyed_hash(keys, 0, v);
    for (std::size_t i = 0; i < n; ++i) {
      id[i] = 'y';
      ASSERT_NE(tarvo::keyed_hash(keys, 0, v), h) << "length " << n << ", byte " << i;
      id[i] = 'x';
    }
    for (int kind = 1; kind < 4; ++kind) ASSERT_NE(tarvo::keyed_hash(keys, kind, v), h) << n;
    keys.sip[1] ^= 1;
    ASSERT_NE(tarvo::keyed_hash(keys, 0, v), h) << n;
    keys.sip[1] ^= 1;
  }
}

// Each family of tests/support/colliding_ids.h collides under the fast
// hash whatever the seed and the kind: members of one family (of one
// group, of one length) share their hash; the zero family's is 0.
TEST(Store, CraftedFamiliesCollideWhateverTheSeedAndKind) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 64; ++round) {
    const std::uint64_t seed = rng();
    for (int kind = 0; kind < 4; ++kind) {
      auto hash = [&](const std::string& id) { return tarvo::fast_hash(seed, kind, id); };
      for (const colliding::Family& f : colliding::kFamilies) {
        const std::vector<std::string> ids = colliding::members(f, 0, 16, 1);
        for (const std::string& id : ids) ASSERT_EQ(hash(id), hash(ids[0])) << f.name << " " << id;
      }
      for (std::size_t len : {17, 31, 32, 33, 40, 100}) {
        ASSERT_EQ(hash(colliding::last_window(1, len)), hash(colliding::last_window(2, len)))
            << len;
      }
      for (std::size_t blocks : {0, 1, 2, 5}) {
        ASSERT_EQ(hash(colliding::zero_hash(blocks, blocks)), 0u) << blocks;
      }
      // Each group at a home of its own.
      ASSERT_EQ(hash(colliding::grouped(1, 0)), hash(colliding::grouped(1, 15)));
      ASSERT_NE(hash(colliding::grouped(0, 0)), hash(colliding::grouped(1, 0)));
    }
  }
}

// The rotation family's exact form: the hash is (seed + kind) ^ (length *
// K0) rotated left by 7, whatever the seed. So one text under the four
// kinds takes four 32-bit hashes with one tag and, in an index of up to
// 2^18 positions, one home, unless adding the kind to the seed carries
// past bit 6 (3 seeds in 128): a probe past them meets no equal hash.
TEST(Store, CraftedRotationIdsTakeOneHomeAndOneTagUnderTheFourKinds) {
  constexpr int kShift = 32 - 18;  // an index of 2^18 positions takes the top 18 bits
  std::mt19937_64 rng(23);
  for (int round = 0; round < 512; ++round) {
    const std::uint64_t seed = rng();
    const tarvo::HashKeys keys{seed, {0, 0}, false};
    for (std::size_t blocks : {0, 1, 7}) {
      const std::string id = colliding::rotation(round, blocks);
      std::set<std::uint32_t> hashes, homes, tags;
      for (int kind = 0; kind < 4; ++kind) {
        const std::uint64_t x = (seed + kind) ^ (id.size() * tarvo::kFastHashK0);
        ASSERT_EQ(tarvo::fast_hash(seed, kind, id), std::rotl(x, 7)) << seed << " " << kind;
        const std::uint32_t h = tarvo::hash_of(keys, kind, id);
        hashes.insert(h);
        homes.insert(h >> kShift);
        tags.insert(tarvo::ctrl::h7_of(h));
      }
      ASSERT_EQ(hashes.size(), 4u);
      ASSERT_EQ(tags.size(), 1u);
      ASSERT_EQ(homes.size() == 1, (seed & 127) + 3 < 128) << std::hex << seed;
    }
  }
}

// Whichever way crafted ids arrive, the index switches to the keyed hash
// after a few of them: distinct members loaded or toggled in (at the
// fourth), fewer members repeated in a load, many groups of two, and a
// few members cycled through toggles. Every item is found after, also
// those hashed before the switch and stored after it.
TEST(Store, CraftedIdsSwitchTheIndexAfterAFewMembers) {
  constexpr std::uint32_t kFew = tarvo::CollisionWatch::kMaxEqualHashes;
  for (const colliding::Family& f : colliding::kFamilies) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> ids = colliding::members(f, 0, 4096, 1);
    {
      Ctx t;
      for (std::size_t i = 0; i < kFew; ++i) ASSERT_EQ(toggle(t, "album", ids[i].c_str()), 1);
      EXPECT_FALSE(store_of(t).keys.keyed);
      ASSERT_EQ(toggle(t, "album", ids[kFew].c_str()), 1);
      EXPECT_TRUE(store_of(t).keys.keyed);
    }
    const struct {
      const char* what;
      std::size_t distinct, entries;
      std::uint64_t groups;
    } loads[] = {
        {"distinct members", 4096, 4096, 1},
        {"as many as one probe passes, repeated", kFew, 4096, 1},
        {"groups of two (the grouped family; the others ignore groups)", 4096, 4096, 2048},
    };
    for (const auto& tc : loads) {
      SCOPED_TRACE(tc.what);
      const std::vector<std::string> loaded = colliding::members(f, 0, tc.distinct, tc.groups);
      const std::string body = colliding::tracks_response(loaded, tc.entries);
      Ctx c;
      ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(tc.distinct));
      EXPECT_TRUE(store_of(c).keys.keyed);
      EXPECT_LE(tarvo::longest_probe_run(store_of(c)), 64u);
      for (const std::string& id : loaded) ASSERT_EQ(tarvo_is_wished(c, "track", id.c_str()), 1);
    }
    Ctx cycled;
    for (std::size_t i = 0; i < 100 && !store_of(cycled).keys.keyed; ++i) {
      ASSERT_EQ(toggle(cycled, "track", ids[i].c_str()), 1);
      if (i >= kFew - 1) {
        ASSERT_EQ(toggle(cycled, "track", ids[i - (kFew - 1)].c_str()), 0);
      }
    }
    EXPECT_TRUE(store_of(cycled).keys.keyed);
  }
}

// The third sign alone: ids whose hashes differ but share a home (found
// under fixed keys) stand in one run, each inserted at the end of it. The
// index must let the run grow as far as honest ids ever reach, which
// bench/switch_odds.cpp puts at 66 positions from a home at 8 million ids,
// or honest lists would switch; and must switch before a crafted run makes
// a miss read about twice that, 128 positions (16 words of control bytes),
// or each miss of such ids would. The bounds are this test's own, not the
// watch's constant.
TEST(Store, ALongRunOfDistinctHashesSwitchesTheIndex) {
  constexpr std::size_t kHonestReach = 66, kMostTolerated = 128;
  // A hash below 2^20 has its home at 0 in an index of up to 2^12 positions.
  std::vector<std::string> ids;
  std::set<std::uint32_t> hashes;
  for (std::uint64_t i = 0; ids.size() <= kMostTolerated + 1; ++i) {
    std::string id = "run-" + std::to_string(i);
    const std::uint32_t h = tarvo::hash_of(testutil::kFixedKeys, tarvo::kTrack, id);
    if (h >> 20 == 0 && hashes.insert(h).second) ids.push_back(std::move(id));
  }
  Ctx c(testutil::kFixedKeys);
  std::size_t switched_at = 0;  // the displacement of the insertion that switched
  for (std::size_t i = 0; i < ids.size() && switched_at == 0; ++i) {
    ASSERT_EQ(toggle(c, "track", ids[i].c_str()), 1);
    if (store_of(c).keys.keyed) {
      switched_at = i;
    } else {
      ASSERT_EQ(tarvo::longest_probe_run(store_of(c)), i) << "the run is not one run";
    }
  }
  EXPECT_GT(switched_at, kHonestReach);
  EXPECT_LE(switched_at, kMostTolerated);
  EXPECT_LE(tarvo::longest_probe_run(store_of(c)), 64u);
  for (std::size_t i = 0; i <= switched_at; ++i) {
    EXPECT_EQ(tarvo_is_wished(c, "track", ids[i].c_str()), 1) << ids[i];
  }
}

// Each load starts on the fast hash, with the context's seeds: a crafted
// load switches the index, an honest one after it does not, a crafted one
// after that switches again. A clear leaves the context as tarvo_create
// made it, on the fast hash too. Every state finds what it holds and
// nothing else.
TEST(Store, AKeyedContextStartsEachLoadOnTheFastHash) {
  const std::vector<std::string> crafted = colliding::members(colliding::kFamilies[0], 0, 64);
  const std::vector<std::string> honest = {"a", "b", "some-id"};
  Ctx c;
  const tarvo::HashKeys fast = store_of(c).keys;
  ASSERT_FALSE(fast.keyed);
  tarvo::HashKeys keyed = fast;
  keyed.keyed = true;
  // Loads ids and checks that the context holds them, under keys.
  auto load = [&](const std::vector<std::string>& ids, const tarvo::HashKeys& keys) {
    const std::string body = colliding::tracks_response(ids, ids.size());
    ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(ids.size()));
    ASSERT_EQ(store_of(c).keys.keyed, keys.keyed);
    for (const std::string& id : ids) {
      ASSERT_EQ(tarvo_is_wished(c, "track", id.c_str()), 1) << id;
      ASSERT_EQ(store_of(c).items[tarvo::find_item(c, "track", id.c_str())].hash,
                tarvo::hash_of(keys, tarvo::kTrack, id));
    }
    for (const auto* other : {&crafted, &honest}) {
      if (other == &ids) continue;
      for (const std::string& id : *other) ASSERT_EQ(tarvo_is_wished(c, "track", id.c_str()), 0);
    }
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    load(crafted, keyed);
    load(honest, fast);
  }
  load(crafted, keyed);
  tarvo::ctx_clear(c);
  EXPECT_FALSE(store_of(c).keys.keyed);
  ASSERT_EQ(toggle(c, "track", "a"), 1);
  EXPECT_EQ(store_of(c).items[0].hash, tarvo::hash_of(fast, tarvo::kTrack, "a"));
}

TEST(Store, EqualHashesStillCompareTheWholeId) {
  Ctx c;
  ASSERT_EQ(toggle(c, "track", "ab"), 1);
  tarvo::ItemKey key = tarvo::make_key(store_of(c), 0, "ab");
  EXPECT_EQ(tarvo::find_key(store_of(c), key), 0);
  key.id = "a";  // a prefix, with the hash of "ab"
  EXPECT_EQ(tarvo::find_key(store_of(c), key), -1);
  key.id = "abc";
  EXPECT_EQ(tarvo::find_key(store_of(c), key), -1);
  key.id = "ab";
  key.kind = 1;  // another kind, same hash
  EXPECT_EQ(tarvo::find_key(store_of(c), key), -1);
}

// A load keeps the context's seeds (and so where its ids land: the counted
// tests' fixed keys hold across their loads); only whether the index is
// keyed starts afresh.
TEST(Store, EachContextHasItsOwnKeysAndALoadKeepsThem) {
  Ctx a, b;
  EXPECT_NE(tarvo::make_key(store_of(a), 0, "x").hash, tarvo::make_key(store_of(b), 0, "x").hash);
  EXPECT_NE(store_of(a).keys.sip[0], store_of(b).keys.sip[0]);
  const std::uint32_t before = tarvo::make_key(store_of(a), 0, "some-id").hash;
  ASSERT_EQ(tarvo_load_mine_json(a, R"({"tracks":["some-id"]})", 0), 1);
  EXPECT_EQ(tarvo::make_key(store_of(a), 0, "some-id").hash, before);
  EXPECT_EQ(store_of(a).items[0].hash, before);
}

}  // namespace
