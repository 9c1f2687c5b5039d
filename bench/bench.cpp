// Benchmarks of the library against what it stands on and against stores
// built the way an engineer would write them. Each ratio is measured within
// one benchmark's iterations:
//   x_parse         load (or export) time / a plain yyjson parse of the text
//   lead_<peer>     the peer's time / the library's (above 1: the library
//                   leads), for yyjson + absl::flat_hash_map, simdjson's DOM +
//                   absl::flat_hash_map, yyjson + maps of views into the
//                   kept document (load), the flat map (lookups) and the
//                   same yyjson writer fed by a lean store (export)
// A family of ids crafted to collide under the index's fast hash is loaded
// against random ids of the same size. The heap a load takes is measured
// apart, by heap.cpp.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <yyjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/colliding_ids.h"
#include "tarvo.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kKinds[] = {"track", "album", "artist", "playlist"};

// A 40-character id, unique per i.
std::string item_id(std::size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "mb-%08zx-d386-4246-a51d-%012zx", i * 2654435761u, i);
  return buf;
}

// A realistic mine response: object entries with kind, a 40-character id,
// title and artist.
std::string mine_response(std::size_t n) {
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "{\"kind\":\"";
    out += kKinds[i % 4];
    out += "\",\"itemId\":\"" + item_id(i) + "\",\"title\":\"Title of item " + std::to_string(i) +
           "\",\"artist\":\"Artist " + std::to_string(i % 977) + "\"}";
  }
  return out + "]}";
}

// Texts are built once per size and shared by the benchmarks.
const std::string& response(std::size_t n) {
  static std::vector<std::pair<std::size_t, std::string>> cache;
  for (const auto& [size, text] : cache) {
    if (size == n) return text;
  }
  cache.emplace_back(n, mine_response(n));
  return cache.back().second;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// glibc defers merging freed small blocks to the next large request, so a
// store that frees millions of them (a peer's strings) would charge the
// merge to whatever is timed next: up to 0.2 s at 1,000,000 items, landing
// on the library's load or the parse by the order of the calls. Every timed
// operation that frees ends with such a request, so that each pays for its
// own frees.
void settle_frees() {
  void* p = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(p);
  std::free(p);
}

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

// A context loaded with n items.
tarvo_ctx* loaded(std::size_t n) {
  tarvo_ctx* ctx = tarvo_create();
  tarvo_load_mine_json(ctx, response(n).data(), response(n).size());
  return ctx;
}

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
BENCHMARK(BM_LoadFlood)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleAddRemoveLast)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RemoveOldest)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleOffOldestFirst)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WishRequest)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
