// Benchmarks of the library against what it stands on and against stores
// built the way an engineer would write them. Each ratio is measured within
// one benchmark's iterations:
//   x_parse         load (or export) time / a plain yyjson parse of the text
//   lead_<peer>     the peer's time / the library's (above 1: the library
//                   leads), for yyjson + absl::flat_hash_map, simdjson's DOM +
//                   absl::flat_hash_map, yyjson + maps of views into the
//                   kept document (load), the flat map (lookups) and the
//                   same yyjson writer fed by a lean store (export)
// The store's own paths (hostile ids, toggles, removals) are in
// store_bench.cpp; the heap a load takes is measured apart, by heap.cpp.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <yyjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "tarvo.h"

namespace {

using namespace bench;

// A parse of the text alone: the floor any load must pay.
Clock::duration parse_once(const std::string& text) {
  const auto t0 = Clock::now();
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  benchmark::DoNotOptimize(doc);
  yyjson_doc_free(doc);
  settle_frees();
  return Clock::now() - t0;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = response(state.range(0));
  for (auto _ : state) parse_once(text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Times op() in every iteration against a parse of text in the same
// iteration, and reports their ratio as x_parse. op returns false on failure.
template <class Op>
void against_parse(benchmark::State& state, const std::string& text, Op op) {
  Clock::duration parse{}, timed{};
  for (auto _ : state) {
    state.PauseTiming();
    parse += parse_once(text);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const bool ok = op();
    timed += Clock::now() - t0;
    if (!ok) state.SkipWithError("operation failed");
  }
  state.counters["x_parse"] = seconds(timed) / seconds(parse);
}

// The load against a plain parse and against the two peer stores below,
// each built from the same text in the same iteration.
void BM_Load(benchmark::State& state);

// Calls f(kind, id, title, artist) for each entry of the benchmark's
// response, each text a yyjson string or NULL, while the document lives.
template <class F>
void for_each_entry(const std::string& text, F f) {
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  yyjson_val* items = yyjson_obj_get(yyjson_doc_get_root(doc), "items");
  std::size_t i = 0, n = 0;
  yyjson_val* el = nullptr;
  yyjson_arr_foreach(items, i, n, el) {
    f(yyjson_get_str(yyjson_obj_get(el, "kind")), yyjson_get_str(yyjson_obj_get(el, "itemId")),
      yyjson_get_str(yyjson_obj_get(el, "title")), yyjson_get_str(yyjson_obj_get(el, "artist")));
  }
  yyjson_doc_free(doc);
}

// The peers' kind test: the index of kind in kKinds, or -1.
int peer_kind(std::string_view kind) {
  for (int k = 0; k < 4; ++k) {
    if (kind == kKinds[k]) return k;
  }
  return -1;
}

// What the peer stores hold: one absl::flat_hash_map per kind from id to
// title and artist, the first entry winning, refused entries skipped as the
// library skips them. Text is std::string for stores that own copies, and
// absl::string_view for one that points into a document it keeps.
template <class Text>
class PeerMaps {
 public:
  void reserve(std::size_t entries) {
    for (auto& m : maps_) m.reserve(entries / 4 + 1);
  }
  void add(std::string_view kind, std::string_view id, std::string_view title,
           std::string_view artist) {
    const int k = peer_kind(kind);
    if (k < 0 || id.empty()) return;
    maps_[k].try_emplace(
        absl::string_view(id.data(), id.size()),
        Texts{Text(title.data(), title.size()), Text(artist.data(), artist.size())});
  }
  bool contains(const char* kind, const char* id) const {
    const int k = peer_kind(kind);
    return k >= 0 && maps_[k].find(absl::string_view(id)) != maps_[k].end();
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& m : maps_) n += m.size();
    return n;
  }

 private:
  struct Texts {
    Text title, artist;
  };
  absl::flat_hash_map<Text, Texts> maps_[4];
};

std::string_view text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// The first peer: the same parse as the library's.
class FlatMapStore : public PeerMaps<std::string> {
 public:
  explicit FlatMapStore(const std::string& text) {
    for_each_entry(
        text, [&](const char* kind, const char* id, const char* title, const char* artist) {
          add(text_or_empty(kind), text_or_empty(id), text_or_empty(title), text_or_empty(artist));
        });
  }
};

// The same store from simdjson's DOM (a parser per load, as the library
// keeps none between loads; it validates UTF-8 and JSON as yyjson does).
class SimdStore : public PeerMaps<std::string> {
 public:
  explicit SimdStore(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return;
    simdjson::dom::array items;
    if (root["items"].get_array().get(items) != simdjson::SUCCESS) return;
    for (simdjson::dom::element el : items) {
      std::string_view kind, id, title, artist;
      if (el["kind"].get_string().get(kind) != simdjson::SUCCESS) continue;
      if (el["itemId"].get_string().get(id) != simdjson::SUCCESS) continue;
      if (el["title"].get_string().get(title) != simdjson::SUCCESS) title = {};
      if (el["artist"].get_string().get(artist) != simdjson::SUCCESS) artist = {};
      add(kind, id, title, artist);
    }
  }
};

// The leanest store on the same parser: the document is kept for the items'
// lifetime and the maps, reserved for the whole list, hold views of its
// strings, so nothing is copied.
class ViewStore : public PeerMaps<absl::string_view> {
 public:
  explicit ViewStore(const std::string& text) : doc_(yyjson_read(text.data(), text.size(), 0)) {
    yyjson_val* items = yyjson_obj_get(yyjson_doc_get_root(doc_), "items");
    reserve(yyjson_arr_size(items));
    std::size_t i = 0, n = 0;
    yyjson_val* el = nullptr;
    yyjson_arr_foreach(items, i, n, el) {
      add(view_of(yyjson_obj_get(el, "kind")), view_of(yyjson_obj_get(el, "itemId")),
          view_of(yyjson_obj_get(el, "title")), view_of(yyjson_obj_get(el, "artist")));
    }
  }
  ~ViewStore() { yyjson_doc_free(doc_); }
  ViewStore(const ViewStore&) = delete;
  ViewStore& operator=(const ViewStore&) = delete;

 private:
  static std::string_view view_of(yyjson_val* v) {
    return yyjson_is_str(v) ? std::string_view(yyjson_get_str(v), yyjson_get_len(v))
                            : std::string_view();
  }
  yyjson_doc* doc_;
};

void BM_Load(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  tarvo_ctx* ctx = tarvo_create();
  Clock::duration ours{}, parse{}, flat{}, simd{}, views{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok = tarvo_load_mine_json(ctx, text.data(), text.size()) == static_cast<int>(n);
    settle_frees();
    auto t1 = Clock::now();
    state.PauseTiming();
    parse += parse_once(text);
    auto t2 = Clock::now();
    {
      const FlatMapStore peer(text);
      benchmark::DoNotOptimize(&peer);
    }
    settle_frees();
    auto t3 = Clock::now();
    {
      const SimdStore peer(text);
      if (peer.size() != n) state.SkipWithError("simdjson store differs");
    }
    settle_frees();
    auto t4 = Clock::now();
    {
      const ViewStore peer(text);
      if (peer.size() != n) state.SkipWithError("view store differs");
    }
    settle_frees();
    auto t5 = Clock::now();
    state.ResumeTiming();
    if (!ok) state.SkipWithError("load failed");
    ours += t1 - t0;
    flat += t3 - t2;
    simd += t4 - t3;
    views += t5 - t4;
  }
  state.counters["x_parse"] = seconds(ours) / seconds(parse);
  state.counters["lead_yyjson_absl"] = seconds(flat) / seconds(ours);
  state.counters["lead_simdjson_absl"] = seconds(simd) / seconds(ours);
  state.counters["lead_yyjson_views"] = seconds(views) / seconds(ours);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  tarvo_destroy(ctx);
}

struct Query {
  const char* kind;
  std::string id;
};

// Up to 2^20 lookups in random order: of the first n items (hits) or of ids
// the store does not hold (misses).
std::vector<Query> queries(std::size_t n, bool hits) {
  std::vector<Query> out;
  const std::size_t count = std::min<std::size_t>(n, std::size_t{1} << 20);
  std::mt19937_64 rng(n);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = hits ? rng() % n : n + i;
    out.push_back({kKinds[k % 4], item_id(k)});
  }
  return out;
}

// Times every query through the library and through the flat map, in
// alternating batches, and reports each one's time per lookup and the map's
// as a multiple of the library's (lead_flat_map).
void lookups(benchmark::State& state, bool hits) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  const FlatMapStore flat(response(n));
  const std::vector<Query> qs = queries(n, hits);
  constexpr std::size_t kBatch = 4096;
  Clock::duration ours{}, theirs{};
  std::size_t at = 0, done = 0;
  int found = 0;
  for (auto _ : state) {
    const std::size_t from = at;
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < kBatch; ++i, at = (at + 1) % qs.size()) {
      found += tarvo_is_wished(ctx, qs[at].kind, qs[at].id.c_str());
    }
    auto t1 = Clock::now();
    at = from;
    for (std::size_t i = 0; i < kBatch; ++i, at = (at + 1) % qs.size()) {
      found -= flat.contains(qs[at].kind, qs[at].id.c_str()) ? 1 : 0;
    }
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    done += kBatch;
  }
  if (found != 0) state.SkipWithError("the library and the map disagree");
  state.counters["ns_library"] = seconds(ours) * 1e9 / done;
  state.counters["ns_flat_map"] = seconds(theirs) * 1e9 / done;
  state.counters["lead_flat_map"] = seconds(theirs) / seconds(ours);
  tarvo_destroy(ctx);
}

void BM_IsWishedHit(benchmark::State& state) { lookups(state, true); }
void BM_IsWishedMiss(benchmark::State& state) { lookups(state, false); }

// The lean store behind the export's peer: the items as plain strings in a
// vector, written with the same yyjson calls as the library's export.
class LeanStore {
 public:
  explicit LeanStore(const std::string& text) {
    for_each_entry(text,
                   [&](const char* kind, const char* id, const char* title, const char* artist) {
                     items_.push_back({kind, id, title, artist});
                   });
  }
  char* export_json() const {
    yyjson_mut_doc* d = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val* root = yyjson_mut_obj(d);
    yyjson_mut_doc_set_root(d, root);
    yyjson_mut_val* arr = yyjson_mut_arr(d);
    yyjson_mut_obj_add_uint(d, root, "total", items_.size());
    yyjson_mut_obj_add_val(d, root, "items", arr);
    for (const Item& it : items_) {
      yyjson_mut_val* obj = yyjson_mut_obj(d);
      yyjson_mut_obj_add_strn(d, obj, "kind", it.kind.data(), it.kind.size());
      yyjson_mut_obj_add_strn(d, obj, "itemId", it.id.data(), it.id.size());
      yyjson_mut_obj_add_strn(d, obj, "title", it.title.data(), it.title.size());
      yyjson_mut_obj_add_strn(d, obj, "artist", it.artist.data(), it.artist.size());
      yyjson_mut_arr_append(arr, obj);
    }
    char* out = yyjson_mut_write(d, 0, nullptr);
    yyjson_mut_doc_free(d);
    return out;
  }

 private:
  struct Item {
    std::string kind, id, title, artist;
  };
  std::vector<Item> items_;
};

// The export against a plain parse of its text and against the lean store's
// export, in the same iterations; both must write the same bytes.
void BM_Export(benchmark::State& state) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  const LeanStore lean(response(n));
  Clock::duration ours{}, parse{}, peer{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    char* out = tarvo_export_json(ctx);
    auto t1 = Clock::now();
    state.PauseTiming();
    char* theirs = lean.export_json();
    auto t2 = Clock::now();
    parse += parse_once(response(n));
    if (out == nullptr || theirs == nullptr || std::strcmp(out, theirs) != 0) {
      state.SkipWithError("the exports differ");
    }
    tarvo_free(out);
    std::free(theirs);
    state.ResumeTiming();
    ours += t1 - t0;
    peer += t2 - t1;
  }
  state.counters["x_parse"] = seconds(ours) / seconds(parse);
  state.counters["lead_lean_store"] = seconds(peer) / seconds(ours);
  tarvo_destroy(ctx);
}

void BM_WishRequest(benchmark::State& state) {
  for (auto _ : state) {
    char* req = tarvo_build_wish_request_json(nullptr, 1, "track", "hallelujah", "Hallelujah",
                                              "Test Artist");
    benchmark::DoNotOptimize(req);
    tarvo_free(req);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Parse)->Apply(Sizes);
BENCHMARK(BM_Load)->Apply(Sizes);
BENCHMARK(BM_Export)->Apply(Sizes);
BENCHMARK(BM_IsWishedHit)->Apply(Sizes);
BENCHMARK(BM_IsWishedMiss)->Apply(Sizes);
BENCHMARK(BM_WishRequest)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
