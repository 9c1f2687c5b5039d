// The work the store does, counted (src/work.h) rather than timed: items
// moved in the array, index positions probed and indexes rebuilt, over
// sequences chosen to make them large. Built against the library compiled
// again with TARVO_COUNT_WORK; the contexts have fixed keys, so that every
// count is the same on every run and machine.
#include "work.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "support/colliding_ids.h"
#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

using testutil::Ctx;
using testutil::kFixedKeys;
using testutil::store_of;

struct Work {
  std::uint64_t moved, probed, rebuilds, placed, resized, visited;
};

Work now() {
  const auto& c = tarvo::work::counters;
  return {c.moved.load(),  c.probed.load(),  c.rebuilds.load(),
          c.placed.load(), c.resized.load(), c.visited.load()};
}

// The work f() did.
template <class F>
Work work_of(F f) {
  const Work before = now();
  f();
  const Work after = now();
  return {after.moved - before.moved,       after.probed - before.probed,
          after.rebuilds - before.rebuilds, after.placed - before.placed,
          after.resized - before.resized,   after.visited - before.visited};
}

std::string id_of(std::size_t i) { return "trk-" + std::to_string(i); }

// Loads ids first .. first + n - 1 as tracks.
void load(tarvo_ctx* c, std::size_t first, std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = first; i < first + n; ++i) ids.push_back(id_of(i));
  const std::string body = colliding::tracks_response(ids, n);
  ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(n));
}

bool toggle(tarvo_ctx* c, const std::string& id, int want) {
  return tarvo_apply_local_toggle(c, "track", id.c_str(), nullptr, nullptr) == want;
}

// A list kept at n items, as a recently-played or capped list is: loaded,
// then "remove the oldest, add a new one" 8n times. Full arrays (exactly
// 2^k items), nearly full ones and ones with a little room must all cost a
// few moves and probes a toggle, not a compaction of the whole array each.
TEST(Work, SlidingWindowsCostConstantWorkAToggle) {
  constexpr std::size_t k16 = std::size_t{1} << 14;
  for (std::size_t n : {k16, k16 - 1, k16 - 16, k16 + 1, std::size_t{16}}) {
    SCOPED_TRACE(n);
    Ctx c(kFixedKeys);
    load(c, 0, n);
    const std::size_t toggles = 2 * 8 * n;
    const Work w = work_of([&] {
      for (std::size_t i = 0; i < 8 * n; ++i) {
        ASSERT_TRUE(toggle(c, id_of(i), 0));
        ASSERT_TRUE(toggle(c, id_of(n + i), 1));
      }
    });
    EXPECT_EQ(tarvo_count(c), static_cast<int>(n));
    EXPECT_LE(w.moved, toggles) << "moved";
    // An index up to half full: a removal's probe and the shift of its
    // cluster, an addition's probe, a few positions each.
    EXPECT_LE(w.probed, 5 * toggles) << "probed";
    EXPECT_EQ(w.rebuilds, 0u) << "rebuilds";  // the count never passes what the index holds
    EXPECT_LE(w.resized, 1u) << "resized";    // one growth, at most, then none
    // Only an array more than three quarters live doubles, so the capacity
    // stays under 8/3 of the count (an array that always grew reaches 4n).
    EXPECT_LE(3 * store_of(c).cap, 8 * n) << "capacity " << store_of(c).cap;
  }
}

// Removing the oldest item again and again: each leaves a dead slot, and
// the compactions that reclaim them, the halvings of the array and the
// index as the count falls, and the moves of the arena's live blocks into
// a fresh one once most of it is dead move each surviving item a few times
// in all (each of the three kinds less than once an item, in sum), never
// the whole array per removal.
TEST(Work, RemovingTheOldestCostsConstantWorkARemoval) {
  constexpr std::size_t n = 20000;
  Ctx c(kFixedKeys);
  load(c, 0, n);
  ASSERT_EQ(store_of(c).index.size(), std::size_t{1} << 16);
  const Work w = work_of([&] {
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(toggle(c, id_of(i), 0));
  });
  EXPECT_EQ(tarvo_count(c), 0);
  EXPECT_LE(w.moved, 3 * n) << "moved";
  EXPECT_LE(w.probed, 6 * n) << "probed";
  EXPECT_EQ(w.rebuilds, 11u);  // the index halved from 2^16 positions to 32
  EXPECT_EQ(w.resized, 11u);   // and the array from 2^15 slots to 16
  EXPECT_EQ(store_of(c).cap, 16u);
}

// Churn that crosses each threshold again and again: removals from the
// front until the dead outnumber the live and the array is compacted, then
// as many additions; and an array filled up with a quarter of its slots
// dead, or one fewer, so that the next addition compacts it or grows it
// (and the capacity stays within a small multiple of the count).
TEST(Work, RepeatedPassesOverTheThresholdsStayAmortised) {
  for (bool growth : {false, true}) {
    SCOPED_TRACE(growth ? "growth" : "removal");
    Ctx c(kFixedKeys);
    const tarvo::Storage& s = store_of(c);
    std::deque<std::size_t> live;
    std::size_t next = 0, toggles = 0;
    auto add = [&] {
      ASSERT_TRUE(toggle(c, id_of(next), 1));
      live.push_back(next++);
      ++toggles;
    };
    auto remove_oldest = [&] {
      ASSERT_TRUE(toggle(c, id_of(live.front()), 0));
      live.pop_front();
      ++toggles;
    };
    for (int i = 0; i < 4096; ++i) add();
    toggles = 0;
    const Work w = work_of([&] {
      for (int round = 0; round < (growth ? 8 : 200); ++round) {
        if (growth) {
          // From a compacted array: enough items that a quarter dead
          // leaves the live ones the more, the quarter (or one fewer)
          // removed from the front, the array filled, and one more.
          while (s.count < s.cap / 8 * 5) add();
          for (std::size_t d = s.cap / 4 - round % 2; d > 0; --d) remove_oldest();
          while (s.used < s.cap) add();
          add();
        } else {
          std::size_t removed = 0;
          do {
            remove_oldest();
            ++removed;
          } while (s.used > s.count);
          while (removed-- > 0) add();
        }
      }
    });
    EXPECT_LE(w.moved, 3 * toggles) << "moved, over " << toggles << " toggles";
    EXPECT_LE(w.probed, 5 * toggles) << "probed";
    EXPECT_LE(s.cap, 3 * live.size() + 16);
    // Of the growth rounds, those with a quarter dead compacted and the
    // others grew.
    EXPECT_EQ(w.resized, growth ? 4u : 0u) << "resized";
  }
}

// A count held where the array or the index grows or shrinks, by adding an
// item and removing it again, or removing one and adding it back, makes
// each grow at most once and never shrink back: the shrinking points lie
// far below the growing ones.
TEST(Work, TogglesAtTheThresholdsDoNotThrash) {
  for (std::size_t n = 1; n <= 300; ++n) {
    for (bool add_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << n << (add_first ? " add first" : " remove first"));
      Ctx c(kFixedKeys);
      for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(toggle(c, id_of(i), 1));
      const std::string in = id_of(n), out = id_of(n - 1);
      const Work w = work_of([&] {
        for (int k = 0; k < 100; ++k) {
          if (add_first) {
            ASSERT_TRUE(toggle(c, in, 1));
            ASSERT_TRUE(toggle(c, in, 0));
          } else {
            ASSERT_TRUE(toggle(c, out, 0));
            ASSERT_TRUE(toggle(c, out, 1));
          }
        }
      });
      EXPECT_LE(w.rebuilds, 1u);
      EXPECT_LE(w.resized, 1u);
      EXPECT_LE(w.moved, n);
    }
  }
}

// A count driven down until the array and the index halve, then up until
// they double, again and again: each halving and doubling is paid for by
// the toggles that led to it.
TEST(Work, CountsSwingingBetweenTheThresholdsStayAmortised) {
  Ctx c(kFixedKeys);
  const tarvo::Storage& s = store_of(c);
  std::vector<std::size_t> live;
  std::size_t next = 0, toggles = 0;
  for (int i = 0; i < 4096; ++i) {
    ASSERT_TRUE(toggle(c, id_of(next), 1));
    live.push_back(next++);
  }
  const Work w = work_of([&] {
    for (int round = 0; round < 20; ++round) {
      const std::size_t cap = s.cap;
      while (s.cap == cap) {  // newest first: no dead slot
        ASSERT_TRUE(toggle(c, id_of(live.back()), 0));
        live.pop_back();
        ++toggles;
      }
      while (s.cap < cap) {
        ASSERT_TRUE(toggle(c, id_of(next), 1));
        live.push_back(next++);
        ++toggles;
      }
    }
  });
  EXPECT_EQ(w.resized, 40u);
  EXPECT_LE(w.moved, toggles) << "over " << toggles << " toggles";
  EXPECT_LE(w.placed, toggles);
  EXPECT_LE(w.probed, 6 * toggles);
}

// While the heap refuses to resize the array, toggles stay a few moves
// each: a removal that would halve the array moves nothing when it cannot;
// an addition to a full array that cannot double compacts it once a
// sixteenth of its slots are dead, and fails before that, changing nothing.
TEST(Work, TogglesWhileTheArrayCannotBeResizedStayBounded) {
  constexpr std::size_t n = 4096;
  for (bool shrinking : {true, false}) {
    SCOPED_TRACE(shrinking ? "removals below an eighth" : "a window over a full array");
    Ctx c(kFixedKeys);
    const tarvo::Storage& s = store_of(c);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(toggle(c, id_of(i), 1));
    ASSERT_EQ(s.cap, n);
    std::size_t top = n, toggles = 0, refused = 0;
    if (shrinking) {
      while (top > n / 8) ASSERT_TRUE(toggle(c, id_of(--top), 1 - 1));  // newest first
    }
    const Work w = work_of([&] {
      for (std::size_t i = 0; i < n / 2; ++i, ++toggles) {
        if (shrinking) {
          if (i >= top) break;
          failing_heap::Armed fail(1, true);
          ASSERT_TRUE(toggle(c, id_of(i), 0));
          continue;
        }
        ASSERT_TRUE(toggle(c, id_of(i), 0));
        ++toggles;
        const int count = tarvo_count(c);
        const std::string id = id_of(top);
        int added = 0;
        if (s.used < s.cap) {
          added = tarvo_apply_local_toggle(c, "track", id.c_str(), nullptr, nullptr);
        } else {
          failing_heap::Armed fail(1);  // the realloc; the item's block is had
          added = tarvo_apply_local_toggle(c, "track", id.c_str(), nullptr, nullptr);
        }
        if (added == 1) {
          ++top;
        } else {
          ASSERT_EQ(added, -1);
          ASSERT_EQ(tarvo_count(c), count);
          ASSERT_EQ(tarvo_is_wished(c, "track", id.c_str()), 0);
          ASSERT_LT(s.used - s.count, s.cap / 16);
          ++refused;
        }
      }
    });
    EXPECT_EQ(w.resized, 0u);
    // A sixteenth of the slots dead pays for moving the other fifteen.
    EXPECT_LE(w.moved, 16 * toggles) << "over " << toggles << " toggles";
    if (!shrinking) {
      EXPECT_GT(refused, 0u);
      EXPECT_LT(refused, toggles / 2);
    }
  }
}

// A load's blocks move into a fresh arena only when the dead ones number a
// sixteenth of the live at least, and a load keeps blocks of more than
// 4 KiB on the heap: removing large loaded items one by one, each taking
// more bytes than all the small ones, moves the small ones a few times in
// all, not at every removal.
TEST(Work, RemovingLargeLoadedItemsMovesTheSmallOnesAFewTimes) {
  for (std::size_t title : {std::size_t{3000}, std::size_t{70000}}) {
    SCOPED_TRACE(title);
    constexpr std::size_t kSmall = 4000, kLarge = 400;
    std::string body = "{\"items\":[";
    for (std::size_t i = 0; i < kSmall + kLarge; ++i) {
      body += (i > 0 ? "," : "") + std::string("{\"kind\":\"track\",\"itemId\":\"") + id_of(i) +
              "\",\"title\":\"" + std::string(i < kLarge ? title : 1, 't') + "\"}";
    }
    body += "]}";
    Ctx c(kFixedKeys);
    ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(kSmall + kLarge));
    const Work w = work_of([&] {
      for (std::size_t i = 0; i < kLarge; ++i) ASSERT_TRUE(toggle(c, id_of(i), 0));
    });
    EXPECT_LE(w.moved, 16 * kLarge + kSmall) << "over " << kLarge << " removals";
  }
}

// The repacks of a load's arena walk every slot of the array, toggled items'
// too, to find the arena's: with many toggled items beside a few loaded
// ones, removing the loaded ones walks a few slots a removal in all, not
// the whole array again and again.
TEST(Work, RepacksBesideManyToggledItemsWalkAFewSlotsARemoval) {
  constexpr std::size_t kLoaded = 1024, kToggled = 200000;
  std::string body = "{\"items\":[";
  for (std::size_t i = 0; i < kLoaded; ++i) {
    body += (i > 0 ? "," : "") + std::string("{\"kind\":\"album\",\"itemId\":\"") + id_of(i) +
            "\",\"title\":\"" + std::string(4000, 't') + "\"}";
  }
  body += "]}";
  Ctx c(kFixedKeys);
  ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(kLoaded));
  for (std::size_t i = 0; i < kToggled; ++i) ASSERT_TRUE(toggle(c, id_of(kLoaded + i), 1));
  const Work w = work_of([&] {
    for (std::size_t i = 0; i < kLoaded; ++i) {
      ASSERT_EQ(tarvo_apply_local_toggle(c, "album", id_of(i).c_str(), nullptr, nullptr), 0);
    }
  });
  EXPECT_LE(w.visited, 64 * kLoaded) << "over " << kLoaded << " removals";
}

// Every count of a sequence whose every step is known, so that work left
// uncounted shows as surely as work done too often. Seventeen ids whose
// hashes differ but share home 0 (under the fixed keys, in any index of up
// to 2^12 positions): the k-th insertion lands k positions from home and
// probes k + 1 positions, as a lookup of it does.
TEST(Work, EveryCountOfAKnownSequence) {
  std::vector<std::string> ids;
  std::set<std::uint32_t> hashes;
  for (std::uint64_t i = 0; ids.size() < 17; ++i) {
    std::string id = "home-" + std::to_string(i);
    const std::uint32_t h = tarvo::hash_of(kFixedKeys, tarvo::kTrack, id);
    if (h >> 20 == 0 && hashes.insert(h).second) ids.push_back(std::move(id));
  }
  Ctx c(kFixedKeys);
  const Work first16 = work_of([&] {
    for (std::size_t k = 0; k < 16; ++k) ASSERT_TRUE(toggle(c, ids[k], 1));
  });
  EXPECT_EQ(first16.probed, 136u);  // 1 + 2 + ... + 16
  EXPECT_EQ(first16.moved, 0u);
  EXPECT_EQ(first16.resized, 1u);   // the first array, of 16 slots
  EXPECT_EQ(first16.rebuilds, 1u);  // the first index, of 32 positions
  const Work lookups = work_of([&] {
    for (std::size_t k = 0; k < 16; ++k) ASSERT_EQ(tarvo_is_wished(c, "track", ids[k].c_str()), 1);
  });
  EXPECT_EQ(lookups.probed, 136u);
  // The 17th: its probe (17), the index grown to 64 positions with the 16
  // placed again (136), its probe again (17); the array doubled, moving 16.
  const Work seventeenth = work_of([&] { ASSERT_TRUE(toggle(c, ids[16], 1)); });
  EXPECT_EQ(seventeenth.probed, 17u + 136u + 17u);
  EXPECT_EQ(seventeenth.placed, 16u);
  EXPECT_EQ(seventeenth.rebuilds, 1u);
  EXPECT_EQ(seventeenth.moved, 16u);
  EXPECT_EQ(seventeenth.resized, 1u);
  // Nine removed from the front: at the ninth the dead outnumber the live,
  // and the eight left move down.
  const Work removals = work_of([&] {
    for (std::size_t k = 0; k < 9; ++k) ASSERT_TRUE(toggle(c, ids[k], 0));
  });
  EXPECT_EQ(removals.moved, 8u);
  EXPECT_EQ(removals.resized, 0u);
  EXPECT_EQ(removals.rebuilds, 0u);
  EXPECT_EQ(store_of(c).used, 8u);
}

// A load into a context whose array is full of dead slots costs what the
// load's own entries cost: the old items are released, not compacted or
// indexed again.
TEST(Work, LoadsIntoAContextFullOfDeadSlotsCostTheirOwnEntries) {
  constexpr std::size_t n = 1 << 14;
  Ctx c(kFixedKeys);
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(toggle(c, id_of(i), 1));
  for (std::size_t i = 0; i < n / 2; ++i) ASSERT_TRUE(toggle(c, id_of(i), 0));
  ASSERT_EQ(store_of(c).used, n);  // half of it dead
  constexpr std::size_t m = 1000;
  const Work w = work_of([&] { load(c, n, m); });
  EXPECT_LE(w.moved, m);
  EXPECT_LE(w.probed, 2 * m);
  EXPECT_LE(w.placed, m);
  EXPECT_LE(w.rebuilds, 2u);  // the reservation, perhaps a fitting
}

// After any churn, lookups probe a few positions: removals shift clusters
// back rather than leaving tombstones, and growth keeps the index at most
// half full.
TEST(Work, LookupsProbeAFewPositionsAfterChurn) {
  constexpr std::size_t n = 1 << 14;
  Ctx c(kFixedKeys);
  load(c, 0, n);
  for (std::size_t i = 0; i < 4 * n; ++i) {
    ASSERT_TRUE(toggle(c, id_of(i), 0));
    ASSERT_TRUE(toggle(c, id_of(n + i), 1));
  }
  const Work hits = work_of([&] {
    for (std::size_t i = 4 * n; i < 5 * n; ++i) {
      ASSERT_EQ(tarvo_is_wished(c, "track", id_of(i).c_str()), 1);
    }
  });
  const Work misses = work_of([&] {
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(tarvo_is_wished(c, "track", id_of(i).c_str()), 0);
  });
  EXPECT_LE(hits.probed, 2 * n);
  EXPECT_LE(misses.probed, 3 * n);
}

// Every family of crafted ids switches the index early, so that loading
// many members, looking them up and cycling them through toggles probe as
// few positions as random ids do.
TEST(Work, CraftedIdsProbeAsFewPositionsAsRandomOnes) {
  constexpr std::size_t n = 4096;
  for (const colliding::Family& f : colliding::kFamilies) {
    SCOPED_TRACE(f.name);
    const std::uint64_t groups = n / 4;
    const std::vector<std::string> ids = colliding::members(f, 0, 2 * n, groups);
    const std::string body =
        colliding::tracks_response(std::vector<std::string>(ids.begin(), ids.begin() + n), n);
    Ctx c(kFixedKeys);
    const Work loading = work_of(
        [&] { ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(n)); });
    EXPECT_TRUE(store_of(c).keys.keyed);
    const Work lookups = work_of([&] {
      for (std::size_t i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(tarvo_is_wished(c, "track", ids[i].c_str()), i < n ? 1 : 0);
      }
    });
    const Work cycling = work_of([&] {
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(toggle(c, ids[i], 0));
        ASSERT_TRUE(toggle(c, ids[n + i], 1));
      }
    });
    EXPECT_LE(loading.probed, 3 * n);
    EXPECT_LE(lookups.probed, 3 * 2 * n);  // 2n lookups
    EXPECT_LE(cycling.probed, 5 * 2 * n);  // 2n toggles, as honest ones cost
  }
}

// The rotation family under the four kinds (colliding_ids.h), in a context
// whose seed puts the four kinds of a text at one home (no carry past bit
// 6): one member of each length and kind makes four ids at one home with
// one tag and four hashes, which no sign of the watch sees; more members
// of a length and kind share a hash, which it counts. So either the index
// switches, or a crafted miss probes the four ids of its text and the run
// they lengthen, a few positions more than a random miss in the same
// index (measured: 5.1 more here, 4.7 to 5.7 at 32 to 256 lengths).
TEST(Work, CraftedRotationIdsUnderFourKindsProbeAFewPositionsMore) {
  static_assert((kFixedKeys.seed & 127) + 3 < 128, "the seed under which the kinds share a home");
  constexpr std::size_t kLengths = 128;
  const char* const kinds[] = {"track", "album", "artist", "playlist"};
  for (std::size_t per : {1, 2, 16}) {
    SCOPED_TRACE(per);
    std::vector<std::string> ids[4];
    for (std::size_t blocks = 0; blocks < kLengths; ++blocks) {
      for (std::size_t j = 0; j < per; ++j) {
        for (std::vector<std::string>& of_kind : ids) {
          of_kind.push_back(colliding::rotation(j, blocks));
        }
      }
    }
    const std::string body = colliding::kinds_response(ids);
    const std::size_t n = 4 * per * kLengths, lookups = 4 * kLengths;
    Ctx c(kFixedKeys);
    const Work loading = work_of(
        [&] { ASSERT_EQ(tarvo_load_mine_json(c, body.data(), body.size()), static_cast<int>(n)); });
    // Each kind of a text passes those loaded before it: 1.5 more a text.
    EXPECT_LE(loading.probed, 4 * n);
    const Work crafted = work_of([&] {
      for (std::size_t blocks = 0; blocks < kLengths; ++blocks) {
        const std::string id = colliding::rotation(per, blocks);
        for (const char* kind : kinds) ASSERT_EQ(tarvo_is_wished(c, kind, id.c_str()), 0);
      }
    });
    const std::vector<std::string> random = colliding::random_ids(lookups, 48, 9);
    const Work honest = work_of([&] {
      for (std::size_t i = 0; i < lookups; ++i) {
        ASSERT_EQ(tarvo_is_wished(c, kinds[i % 4], random[i].c_str()), 0);
      }
    });
    if (per > 1) {
      EXPECT_TRUE(store_of(c).keys.keyed);
    } else if (!store_of(c).keys.keyed) {
      EXPECT_LE(crafted.probed, honest.probed + 8 * lookups);
    }
  }
}

}  // namespace
