// Benchmarks of the store's own paths: hostile ids against random ones,
// toggles and removals. Part of tarvo_bench (bench.cpp has its main).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/colliding_ids.h"
#include "tarvo.h"

namespace {

using namespace bench;

// ---- Hash flooding --------------------------------------------------------

// A valid JSON string's content by itself: well-formed UTF-8, no control
// character, no quotation mark or reverse solidus.
bool plain_json_text(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xc2 && b <= 0xdf ? 2
                      : b >= 0xe0 && b <= 0xef ? 3
                      : b >= 0xf0 && b <= 0xf4 ? 4
                                               : 0;
    if (len == 0 || i + len > n) return false;
    if (len == 1 && (b < 0x20 || b == '"' || b == '\\')) return false;
    std::uint32_t cp = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

// 144-byte ids that all share one hash under the index's fast hash (see
// colliding_ids.h), every block plain JSON text; or, for comparison, random
// ids of the same size and shape.
std::vector<std::string> flood_ids(std::size_t n, bool colliding) {
  auto printable_block = [](std::mt19937_64& rng) {
    std::uint64_t w = 0;
    for (int b = 0; b < 8; ++b) w |= std::uint64_t{0x21 + rng() % 0x5e} << (8 * b);  // '!'..'~'
    return w;
  };
  auto plain = [](std::uint64_t w) {
    return plain_json_text(reinterpret_cast<const unsigned char*>(&w), 8);
  };
  if (colliding) return colliding::ids(n, printable_block, plain);
  std::mt19937_64 rng(144);
  std::vector<std::string> ids;
  while (ids.size() < n) {
    std::string id;
    while (id.size() < 8 * colliding::kBlocks) {
      const std::uint64_t w = printable_block(rng);
      if (plain(w)) id.append(reinterpret_cast<const char*>(&w), 8);
    }
    ids.push_back(id);
  }
  return ids;
}

std::string tracks_response(const std::vector<std::string>& ids) {
  std::string out = "{\"tracks\":[";
  for (const std::string& id : ids) out += "\"" + id + "\",";
  out.back() = ']';
  return out + "}";
}

// Loads the colliding family and random ids of the same size, in
// alternating iterations; x_random is the colliding load's time as a
// multiple of the random one's.
void BM_LoadFlood(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string colliding = tracks_response(flood_ids(n, true));
  const std::string random = tracks_response(flood_ids(n, false));
  tarvo_ctx* ctx = tarvo_create();
  Clock::duration flood{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok1 =
        tarvo_load_mine_json(ctx, colliding.data(), colliding.size()) == static_cast<int>(n);
    auto t1 = Clock::now();
    const bool ok2 = tarvo_load_mine_json(ctx, random.data(), random.size()) == static_cast<int>(n);
    auto t2 = Clock::now();
    if (!ok1 || !ok2) state.SkipWithError("load failed");
    flood += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["x_random"] = seconds(flood) / seconds(plain);
  tarvo_destroy(ctx);
}

// One toggle that adds a new item and one that removes it again (the last
// slot: nothing moves).
void BM_ToggleAddRemoveLast(benchmark::State& state) {
  tarvo_ctx* ctx = loaded(state.range(0));
  const std::string id = item_id(state.range(0) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo_apply_local_toggle(ctx, "track", id.c_str(), "T", "A"));
    benchmark::DoNotOptimize(tarvo_apply_local_toggle(ctx, "track", id.c_str(), "T", "A"));
  }
  tarvo_destroy(ctx);
}

// Removing the oldest item, against the plain block move of the items
// after it (what a dense array pays for one removal), in the same
// iterations; the item is added back, untimed, so that n stay.
void BM_RemoveOldest(benchmark::State& state) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  std::vector<char> block(n * 24);
  std::size_t first = 0;
  Clock::duration ours{}, move{};
  for (auto _ : state) {
    const std::string id = item_id(first);
    const char* kind = kKinds[first % 4];
    auto t0 = Clock::now();
    const int r = tarvo_apply_local_toggle(ctx, kind, id.c_str(), "T", "A");
    auto t1 = Clock::now();
    std::memmove(block.data(), block.data() + 24, (n - 1) * 24);
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    state.PauseTiming();
    if (r != 0 || tarvo_apply_local_toggle(ctx, kind, id.c_str(), "T", "A") != 1) {
      state.SkipWithError("toggle failed");
    }
    state.ResumeTiming();
    ours += t1 - t0;
    move += t2 - t1;
    first = (first + 1) % n;
  }
  state.counters["ns_remove"] = seconds(ours) * 1e9 / static_cast<double>(state.iterations());
  state.counters["lead_block_move"] = seconds(move) / seconds(ours);
  tarvo_destroy(ctx);
}

// Toggling n items on, then off oldest first; x_adds is the time of the
// removals as a multiple of the additions'.
void BM_ToggleOffOldestFirst(benchmark::State& state) {
  const std::size_t n = state.range(0);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(item_id(i));
  Clock::duration adds{}, removes{};
  for (auto _ : state) {
    tarvo_ctx* ctx = tarvo_create();
    auto t0 = Clock::now();
    for (const std::string& id : ids) tarvo_apply_local_toggle(ctx, "track", id.c_str(), "T", "A");
    auto t1 = Clock::now();
    for (const std::string& id : ids) tarvo_apply_local_toggle(ctx, "track", id.c_str(), "T", "A");
    auto t2 = Clock::now();
    if (tarvo_count(ctx) != 0) state.SkipWithError("items left");
    tarvo_destroy(ctx);
    adds += t1 - t0;
    removes += t2 - t1;
  }
  state.counters["x_adds"] = seconds(removes) / seconds(adds);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LoadFlood)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleAddRemoveLast)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RemoveOldest)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleOffOldestFirst)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
