// Benchmarks of the store's own paths: crafted ids against random ones of
// the same shape, sliding windows, removals, and the load's floor. Part of
// tarvo_bench (bench.cpp has its main).
#include <benchmark/benchmark.h>
#include <yyjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "collision_watch.h"
#include "hash.h"
#include "support/colliding_ids.h"
#include "tarvo.h"

namespace {

using namespace bench;

// ---- Crafted ids ------------------------------------------------------------

// The size of the crafted loads and of the contexts the lookups and cycles
// run on; each benchmark also runs at kQuickItems (its last argument),
// which the suite's quick run, bench_quick, selects.
constexpr std::size_t kFloodItems = 100000;
constexpr std::size_t kQuickItems = 1000;
// How many ids of one hash the grouped family puts in each group: as many
// as one probe may pass without switching the index to the keyed hash.
constexpr std::uint64_t kGroupSize = tarvo::CollisionWatch::kMaxEqualHashes;

using colliding::Family;
using colliding::kFamilies;
using colliding::members;
using colliding::tracks_response;

// Groups of kGroupSize among n members.
std::uint64_t groups_for(std::size_t n) { return std::max<std::uint64_t>(1, n / kGroupSize); }

// Runs ours() and theirs() in turn, each iteration in the other order than
// the one before, and reports our time as a multiple of theirs (counter
// x_<theirs>) and each one's time per op (ns_<ours>, ns_<theirs>).
template <class Ours, class Theirs>
void in_turns(benchmark::State& state, double ops, const char* our_name, Ours ours,
              const char* their_name, Theirs theirs) {
  Clock::duration mine{}, other{};
  bool ours_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool run_ours = (k == 0) == ours_first;
      const auto t = run_ours ? ours() : theirs();
      (run_ours ? mine : other) += t;
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations()) * ops;
  state.counters[std::string("x_") + their_name] = seconds(mine) / seconds(other);
  state.counters[std::string("ns_") + our_name] = seconds(mine) * 1e9 / n;
  state.counters[std::string("ns_") + their_name] = seconds(other) * 1e9 / n;
}

// The crafted run's time as a multiple of the random one's (x_random).
template <class Crafted, class Random>
void against_random(benchmark::State& state, double ops, Crafted crafted, Random random) {
  in_turns(state, ops, "crafted", crafted, "random", random);
}

// Loads a body of `items` entries made of `distinct` members of a family
// (each repeated when fewer), each time into a fresh context (as the Java
// API does), against the same body of random ids of the same length.
void BM_FloodLoad(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const auto distinct = static_cast<std::size_t>(state.range(1));
  const auto items = static_cast<std::size_t>(state.range(2));
  const std::string crafted = tracks_response(members(f, 0, distinct, groups_for(distinct)), items);
  const std::string random = tracks_response(colliding::random_ids(distinct, f.length, 1), items);
  auto load = [&](const std::string& text) {
    tarvo_ctx* ctx = tarvo_create();
    const auto t0 = Clock::now();
    const int n = tarvo_load_mine_json(ctx, text.data(), text.size());
    const auto t = Clock::now() - t0;
    if (n != static_cast<int>(distinct)) state.SkipWithError("load failed");
    tarvo_destroy(ctx);
    settle_frees();
    return t;
  };
  against_random(
      state, 1, [&] { return load(crafted); }, [&] { return load(random); });
  state.SetLabel(f.name);
}

// A context loaded with ids, in its own order.
tarvo_ctx* loaded_with(const std::vector<std::string>& ids) {
  tarvo_ctx* ctx = tarvo_create();
  const std::string text = tracks_response(ids, ids.size());
  tarvo_load_mine_json(ctx, text.data(), text.size());
  return ctx;
}

// kBatch lookups a call in ctx, of the queries in turn from where the call
// before stopped, tracks unless kinds is given (one a query); found counts
// the hits.
struct LookupBatch {
  static constexpr std::size_t kBatch = 4096;
  tarvo_ctx* ctx;
  std::vector<std::string> queries;
  std::vector<const char*> kinds = {};
  std::size_t at = 0;
  std::int64_t found = 0;

  Clock::duration operator()() {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const char* kind = kinds.empty() ? "track" : kinds[at];
      found += tarvo_is_wished(ctx, kind, queries[at].c_str());
      at = at + 1 == queries.size() ? 0 : at + 1;
    }
    return Clock::now() - t0;
  }
};

// Lookups in random order in a context of n crafted ids, member(0) ..
// member(n - 1): of those ids (hits) or of the next n members (misses),
// against the same in a context of random ids of the same length.
template <class Member>
void lookups_against_random(benchmark::State& state, std::size_t n, bool hits, Member member) {
  std::vector<std::string> crafted, crafted_q;
  for (std::size_t i = 0; i < n; ++i) crafted.push_back(member(i));
  const std::vector<std::string> random = colliding::random_ids(n, crafted[0].size(), 2);
  std::vector<std::string> random_q;
  if (hits) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
    for (std::size_t i : order) {
      crafted_q.push_back(crafted[i]);
      random_q.push_back(random[i]);
    }
  } else {
    for (std::size_t i = n; i < 2 * n; ++i) crafted_q.push_back(member(i));
    random_q = colliding::random_ids(n, crafted[0].size(), 4);
  }
  LookupBatch ours{loaded_with(crafted), std::move(crafted_q)};
  LookupBatch theirs{loaded_with(random), std::move(random_q)};
  against_random(state, LookupBatch::kBatch, std::ref(ours), std::ref(theirs));
  const std::int64_t want = hits ? state.iterations() * std::int64_t{LookupBatch::kBatch} : 0;
  if (ours.found != want || theirs.found != want) state.SkipWithError("lookups answered wrongly");
  tarvo_destroy(ours.ctx);
  tarvo_destroy(theirs.ctx);
}

// Lookups among `items` members of a family, dealt to its groups.
void BM_FloodLookup(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const auto items = static_cast<std::size_t>(state.range(2));
  const std::uint64_t groups = groups_for(items);
  lookups_against_random(state, items, state.range(1) != 0,
                         [&](std::uint64_t i) { return f.member(i, groups); });
  state.SetLabel(f.name);
}

// The same among ids of the last-window family, at the id length the first
// argument gives: past the switch, SipHash costs more a byte than the fast
// hash that random ids keep, so the ratio grows with the length.
void BM_FloodLookupByLength(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  lookups_against_random(state, static_cast<std::size_t>(state.range(2)), state.range(1) != 0,
                         [&](std::uint64_t i) { return colliding::last_window(i, length); });
  state.SetLabel("last_window");
}

// The rotation family under the four kinds: the text of each of items / 4
// lengths (48, 64, 80, ... bytes) under every kind, four ids at one home
// with one tag and four hashes, which no sign of the watch sees; lookups of
// those (hits) or of the next member of each length under each kind
// (misses, each passing the four), against the same of random texts of
// the same lengths. Its ids grow with the list: 1,000 items take 2 MB.
void BM_FloodRotationKinds(benchmark::State& state) {
  const bool hits = state.range(0) != 0;
  const auto lengths = static_cast<std::size_t>(state.range(1)) / 4;
  std::vector<std::string> crafted[4], random[4];
  LookupBatch ours{nullptr, {}}, theirs{nullptr, {}};
  for (std::size_t blocks = 0; blocks < lengths; ++blocks) {
    const std::size_t length = 16 * blocks + 48;
    const std::vector<std::string> texts = colliding::random_ids(2, length, blocks);
    for (int k = 0; k < 4; ++k) {
      crafted[k].push_back(colliding::rotation(0, blocks));
      random[k].push_back(texts[0]);
      ours.queries.push_back(hits ? crafted[k].back() : colliding::rotation(1, blocks));
      theirs.queries.push_back(hits ? texts[0] : texts[1]);
      ours.kinds.push_back(kKinds[k]);
    }
  }
  std::vector<std::size_t> order(ours.queries.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(6));
  LookupBatch* batches[] = {&ours, &theirs};
  for (LookupBatch* b : batches) {
    std::vector<std::string> q;
    for (std::size_t i : order) q.push_back(b->queries[i]);
    b->queries = std::move(q);
  }
  std::vector<const char*> kinds;
  for (std::size_t i : order) kinds.push_back(ours.kinds[i]);
  ours.kinds = kinds;
  theirs.kinds = kinds;
  const std::string crafted_body = colliding::kinds_response(crafted);
  const std::string random_body = colliding::kinds_response(random);
  ours.ctx = tarvo_create();
  theirs.ctx = tarvo_create();
  const auto n = static_cast<int>(4 * lengths);
  if (tarvo_load_mine_json(ours.ctx, crafted_body.data(), crafted_body.size()) != n ||
      tarvo_load_mine_json(theirs.ctx, random_body.data(), random_body.size()) != n) {
    state.SkipWithError("load failed");
  }
  against_random(state, LookupBatch::kBatch, std::ref(ours), std::ref(theirs));
  const std::int64_t want = hits ? state.iterations() * std::int64_t{LookupBatch::kBatch} : 0;
  if (ours.found != want || theirs.found != want) state.SkipWithError("lookups answered wrongly");
  tarvo_destroy(ours.ctx);
  tarvo_destroy(theirs.ctx);
  state.SetLabel("rotation, four kinds");
}

// 2 * `items` distinct ids cycled through a window of `window` items on
// top of a loaded context of `items`: each is toggled on, and off again once
// `window` newer ones are on. Crafted members against random ids.
void BM_FloodCycle(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const auto window = static_cast<std::size_t>(state.range(1));
  const auto items = static_cast<std::size_t>(state.range(2));
  const std::size_t cycled = 2 * items;
  const std::vector<std::string> crafted = members(f, 0, cycled, groups_for(window));
  const std::vector<std::string> random = colliding::random_ids(cycled, f.length, 5);
  auto cycle = [&](const std::vector<std::string>& ids) {
    tarvo_ctx* ctx = loaded(items);
    const auto t0 = Clock::now();
    bool ok = true;
    for (std::size_t j = 0; j < ids.size(); ++j) {
      ok &= tarvo_apply_local_toggle(ctx, "album", ids[j].c_str(), "T", "A") == 1;
      if (j >= window) {
        ok &= tarvo_apply_local_toggle(ctx, "album", ids[j - window].c_str(), "T", "A") == 0;
      }
    }
    const auto t = Clock::now() - t0;
    if (!ok) state.SkipWithError("toggle failed");
    tarvo_destroy(ctx);
    settle_frees();
    return t;
  };
  against_random(
      state, 2.0 * static_cast<double>(cycled), [&] { return cycle(crafted); },
      [&] { return cycle(random); });
  state.SetLabel(f.name);
}

// Lookups of ordinary ids (the benchmarks' realistic response of `items`
// entries, hits in random order or misses) in a context whose last load
// was that response but whose load before was crafted (64 members of the
// first-window family, which switch the index), against the same in a
// context that only ever loaded the response: x_fresh is 1 when a load
// starts afresh on the fast hash.
void BM_LookupAfterCraftedLoad(benchmark::State& state) {
  const bool hits = state.range(0) != 0;
  const auto items = static_cast<std::size_t>(state.range(1));
  const std::string crafted = tracks_response(members(kFamilies[0], 0, 64), 64);
  tarvo_ctx* after = tarvo_create();
  if (tarvo_load_mine_json(after, crafted.data(), crafted.size()) != 64) {
    state.SkipWithError("crafted load failed");
  }
  const std::string& text = response(items);
  if (tarvo_load_mine_json(after, text.data(), text.size()) != static_cast<int>(items)) {
    state.SkipWithError("load failed");
  }
  LookupBatch ours{after, {}}, theirs{loaded(items), {}};
  std::mt19937_64 rng(items);
  for (std::size_t i = 0; i < std::min<std::size_t>(items, std::size_t{1} << 20); ++i) {
    const std::size_t k = hits ? rng() % items : items + i;
    ours.queries.push_back(item_id(k));
    ours.kinds.push_back(kKinds[k % 4]);
  }
  theirs.queries = ours.queries;
  theirs.kinds = ours.kinds;
  in_turns(state, LookupBatch::kBatch, "after_crafted", std::ref(ours), "fresh", std::ref(theirs));
  const std::int64_t want = hits ? state.iterations() * std::int64_t{LookupBatch::kBatch} : 0;
  if (ours.found != want || theirs.found != want) state.SkipWithError("lookups answered wrongly");
  tarvo_destroy(ours.ctx);
  tarvo_destroy(theirs.ctx);
}

using benchmark::internal::Benchmark;
using Args = std::vector<int64_t>;

// Arguments {first, second, items} for each of firsts and each second that
// seconds(items) gives, at both sizes.
void FloodArgs(Benchmark* b, const Args& firsts, Args (*seconds)(int64_t items)) {
  for (const std::size_t size : {kFloodItems, kQuickItems}) {
    const auto items = static_cast<int64_t>(size);
    for (const int64_t first : firsts) {
      for (const int64_t second : seconds(items)) b->Args({first, second, items});
    }
  }
  b->Unit(benchmark::kMillisecond);
}

// The families' indexes, as first arguments.
Args families() {
  Args out(std::size(kFamilies));
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Distinct members loaded: all of them, the 97 of the attack that once kept
// its cluster just under the switch, or as many as the index takes without
// switching, each repeated to the size.
constexpr auto kGroup = static_cast<int64_t>(kGroupSize);
BENCHMARK(BM_FloodLoad)->Apply([](Benchmark* b) {
  FloodArgs(b, families(), [](int64_t items) { return Args{items, 97, kGroup}; });
});
BENCHMARK(BM_FloodLookup)->Apply([](Benchmark* b) {
  FloodArgs(b, families(), [](int64_t) { return Args{1, 0}; });
});
BENCHMARK(BM_FloodLookupByLength)->Apply([](Benchmark* b) {
  FloodArgs(b, {16, 48, 144, 256, 512}, [](int64_t) { return Args{1, 0}; });
});
BENCHMARK(BM_FloodCycle)
    ->Apply([](Benchmark* b) {
      FloodArgs(b, families(), [](int64_t) { return Args{96, kGroup}; });
    })
    ->Iterations(3);
BENCHMARK(BM_FloodRotationKinds)->Apply([](Benchmark* b) {
  for (const int64_t items : {int64_t{256}, int64_t{kQuickItems}}) {
    for (const int64_t hits : {1, 0}) b->Args({hits, items});
  }
  b->Unit(benchmark::kMicrosecond);
});
BENCHMARK(BM_LookupAfterCraftedLoad)->Apply([](Benchmark* b) {
  for (const int64_t items : {int64_t{100000}, int64_t{1000000}, int64_t{kQuickItems}}) {
    for (const int64_t hits : {1, 0}) b->Args({hits, items});
  }
  b->Unit(benchmark::kMicrosecond);
});

// ---- Toggles and removals ---------------------------------------------------

// A list kept at n items, as a recently-played or capped list is: each
// iteration removes the oldest item and adds a new one.
void BM_SlidingWindow(benchmark::State& state) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  std::size_t oldest = 0;
  for (auto _ : state) {
    const std::string old_id = item_id(oldest), new_id = item_id(oldest + n);
    const int r1 = tarvo_apply_local_toggle(ctx, kKinds[oldest % 4], old_id.c_str(), "T", "A");
    const int r2 =
        tarvo_apply_local_toggle(ctx, kKinds[(oldest + n) % 4], new_id.c_str(), "T", "A");
    if (r1 != 0 || r2 != 1) state.SkipWithError("toggle failed");
    ++oldest;
  }
  state.counters["toggles_per_s"] = benchmark::Counter(
      2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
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

BENCHMARK(BM_SlidingWindow)
    ->Arg(1000)
    ->Arg(98304)
    ->Arg(131071)
    ->Arg(131072)
    ->Arg(1048576)
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleAddRemoveLast)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RemoveOldest)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleOffOldestFirst)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- The load's floor -------------------------------------------------------

// The least a load does on the same parser: the parse, a walk that reads
// every entry's members as the library's reader does (one pass over each
// object's keys), and a bare index of (kind, id) that points into the
// document, duplicates found by comparing the ids there. No text is copied
// and nothing outlives the document, which is freed. The index is reserved
// for the whole list: a control byte (empty, or 7 bits of the library's
// hash) and an entry per position, linear probing, each entry's position
// prefetched eight entries ahead as the library does. Freeing it is left
// out of the time.
class FloorIndex {
 public:
  explicit FloorIndex(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries) size *= 2;
    mask_ = size - 1;
    ctrl_ = static_cast<std::uint8_t*>(std::malloc(size));
    slots_ = static_cast<Slot*>(std::malloc(size * sizeof(Slot)));
    std::memset(ctrl_, kEmpty, size);
  }
  ~FloorIndex() {
    std::free(ctrl_);
    std::free(slots_);
  }
  FloorIndex(const FloorIndex&) = delete;
  FloorIndex& operator=(const FloorIndex&) = delete;

  static std::uint32_t hash(int kind, std::string_view id) {
    const std::uint64_t h = tarvo::fast_hash(0x1234, kind, id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  void prefetch(std::uint32_t hash) const {
    __builtin_prefetch(&ctrl_[hash & mask_], 1);
    __builtin_prefetch(&slots_[hash & mask_], 1);
  }
  void insert(std::uint32_t hash, int kind, std::string_view id) {
    const auto h7 = static_cast<std::uint8_t>(hash >> 25);
    const auto len = static_cast<std::uint32_t>(id.size());
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (ctrl_[i] == kEmpty) {
        ctrl_[i] = h7;
        slots_[i] = Slot{id.data(), len, kind};
        ++count_;
        return;
      }
      const Slot& s = slots_[i];
      if (ctrl_[i] == h7 && s.len == len && s.kind == kind &&
          std::memcmp(s.id, id.data(), len) == 0) {
        return;
      }
    }
  }
  std::size_t count() const { return count_; }

 private:
  static constexpr std::uint8_t kEmpty = 0x80;
  struct Slot {
    const char* id;
    std::uint32_t len;
    int kind;
  };
  std::uint8_t* ctrl_ = nullptr;
  Slot* slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

int floor_kind(std::string_view k) {
  for (int i = 0; i < 4; ++i) {
    if (k == kKinds[i]) return i;
  }
  return -1;
}

std::string_view str_of(yyjson_val* v) {
  return yyjson_is_str(v) ? std::string_view(unsafe_yyjson_get_str(v), unsafe_yyjson_get_len(v))
                          : std::string_view();
}

// Parses, walks and indexes text; the number of distinct items, with the
// index handed to *keep so that its release is not timed.
std::size_t load_floor(const std::string& text, std::unique_ptr<FloorIndex>* keep) {
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  yyjson_val* items = yyjson_obj_get(yyjson_doc_get_root(doc), "items");
  auto index = std::make_unique<FloorIndex>(yyjson_arr_size(items));
  struct Pending {
    std::uint32_t hash;
    int kind;
    std::string_view id;
  };
  constexpr std::size_t kAhead = 8;
  Pending ring[kAhead];
  std::size_t queued = 0, text_bytes = 0;
  std::size_t i = 0, n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(items, i, n, el) {
    yyjson_val *kind = nullptr, *id = nullptr, *title = nullptr, *artist = nullptr;
    yyjson_val* key = unsafe_yyjson_get_first(el);
    for (std::size_t m = unsafe_yyjson_get_len(el); m > 0; --m) {
      yyjson_val* v = key + 1;
      const std::string_view name = str_of(key);
      if (name == "kind" && kind == nullptr) kind = v;
      if (name == "itemId" && id == nullptr) id = v;
      if (name == "title" && title == nullptr) title = v;
      if (name == "artist" && artist == nullptr) artist = v;
      key = unsafe_yyjson_get_next(v);
    }
    const int k = floor_kind(str_of(kind));
    const std::string_view item = str_of(id);
    if (k < 0 || item.empty()) continue;
    text_bytes += str_of(title).size() + str_of(artist).size();
    Pending& p = ring[queued % kAhead];
    if (queued >= kAhead) index->insert(p.hash, p.kind, p.id);
    p = Pending{FloorIndex::hash(k, item), k, item};
    index->prefetch(p.hash);
    ++queued;
  }
  for (std::size_t q = queued > kAhead ? queued - kAhead : 0; q < queued; ++q) {
    const Pending& p = ring[q % kAhead];
    index->insert(p.hash, p.kind, p.id);
  }
  benchmark::DoNotOptimize(text_bytes);
  const std::size_t count = index->count();
  yyjson_doc_free(doc);
  *keep = std::move(index);
  return count;
}

// The library's load, the floor and a parse of the same text in the same
// iterations (the first two in both orders): x_parse is the library's load
// over the parse, floor_x_parse the floor's.
void BM_LoadFloor(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  tarvo_ctx* ctx = tarvo_create();
  Clock::duration ours{}, floor{}, parse{};
  bool library_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == library_first) {
        const auto t0 = Clock::now();
        const bool ok = tarvo_load_mine_json(ctx, text.data(), text.size()) == static_cast<int>(n);
        settle_frees();
        ours += Clock::now() - t0;
        if (!ok) state.SkipWithError("load failed");
      } else {
        std::unique_ptr<FloorIndex> keep;
        const auto t0 = Clock::now();
        const bool ok = load_floor(text, &keep) == n;
        settle_frees();
        floor += Clock::now() - t0;
        if (!ok) state.SkipWithError("floor differs");
      }
    }
    const auto t0 = Clock::now();
    yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
    benchmark::DoNotOptimize(doc);
    yyjson_doc_free(doc);
    settle_frees();
    parse += Clock::now() - t0;
    library_first = !library_first;
  }
  state.counters["x_parse"] = seconds(ours) / seconds(parse);
  state.counters["floor_x_parse"] = seconds(floor) / seconds(parse);
  tarvo_destroy(ctx);
}

BENCHMARK(BM_LoadFloor)->Apply(Sizes);

}  // namespace
