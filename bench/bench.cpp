// Benchmarks of the library against the JSON parser it stands on. For each
// size, the load and the export are reported as ratios to a plain yyjson
// parse of the same text, measured in the same iterations.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yyjson.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// A parse of the text alone: the floor any load must pay.
Clock::duration parse_once(const std::string& text) {
  const auto t0 = Clock::now();
  yyjson_doc* doc = yyjson_read(text.data(), text.size(), 0);
  benchmark::DoNotOptimize(doc);
  yyjson_doc_free(doc);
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

void BM_Load(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  tarvo_ctx* ctx = tarvo_create();
  against_parse(state, text, [&] {
    return tarvo_load_mine_json(ctx, text.data(), text.size()) == static_cast<int>(n);
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  tarvo_destroy(ctx);
}

std::size_t heap_in_use() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Heap per item: what a loaded wishlist keeps, and the peak while loading
// (the parsed document and the new items exist together).
void BM_LoadHeap(benchmark::State& state) {
  const std::size_t n = state.range(0);
  const std::string& text = response(n);
  std::size_t kept = 0, doc = 0;
  for (auto _ : state) {
    const std::size_t base = heap_in_use();
    yyjson_doc* d = yyjson_read(text.data(), text.size(), 0);
    doc = heap_in_use() - base;
    yyjson_doc_free(d);
    tarvo_ctx* ctx = tarvo_create();
    tarvo_load_mine_json(ctx, text.data(), text.size());
    kept = heap_in_use() - base;
    tarvo_destroy(ctx);
  }
  state.counters["kept_B_per_item"] = static_cast<double>(kept) / n;
  state.counters["peak_B_per_item"] = static_cast<double>(kept + doc) / n;
}

// A context loaded with n items.
tarvo_ctx* loaded(std::size_t n) {
  tarvo_ctx* ctx = tarvo_create();
  tarvo_load_mine_json(ctx, response(n).data(), response(n).size());
  return ctx;
}

void BM_IsWishedHit(benchmark::State& state) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 4096; ++i) ids.push_back(item_id((i * 7919) % n));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = (i * 7919) % n;
    benchmark::DoNotOptimize(tarvo_is_wished(ctx, kKinds[k % 4], ids[i % 4096].c_str()));
    ++i;
  }
  tarvo_destroy(ctx);
}

void BM_IsWishedMiss(benchmark::State& state) {
  tarvo_ctx* ctx = loaded(state.range(0));
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 4096; ++i) ids.push_back(item_id(state.range(0) + i));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo_is_wished(ctx, "track", ids[i++ % 4096].c_str()));
  }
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

// Removing the first item moves every other one; adding it back appends.
void BM_ToggleRemoveFirstReadd(benchmark::State& state) {
  tarvo_ctx* ctx = loaded(state.range(0));
  std::size_t first = 0;
  for (auto _ : state) {
    const std::string id = item_id(first);
    const char* kind = kKinds[first % 4];
    benchmark::DoNotOptimize(tarvo_apply_local_toggle(ctx, kind, id.c_str(), "T", "A"));
    benchmark::DoNotOptimize(tarvo_apply_local_toggle(ctx, kind, id.c_str(), "T", "A"));
    first = (first + 1) % state.range(0);
  }
  tarvo_destroy(ctx);
}

void BM_Export(benchmark::State& state) {
  const std::size_t n = state.range(0);
  tarvo_ctx* ctx = loaded(n);
  against_parse(state, response(n), [&] {
    char* out = tarvo_export_json(ctx);
    const bool ok = out != nullptr;
    tarvo_free(out);
    return ok;
  });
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
BENCHMARK(BM_LoadHeap)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_IsWishedHit)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_IsWishedMiss)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleAddRemoveLast)->Apply(Sizes)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ToggleRemoveFirstReadd)->Apply(Sizes);
BENCHMARK(BM_WishRequest)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
