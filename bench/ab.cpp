// Two builds of the library in one process, each loaded with dlopen
// (RTLD_LOCAL, so that neither sees the other's symbols), their exports of
// the same responses (or of the same items toggled in) timed in turns: what a change did to the
// export, on the same machine at the same moment. Both exports must be the same bytes.
//
//   tarvo_ab BEFORE.so AFTER.so [google benchmark flags]
//
// after_over_before below 1: the change made the export faster.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "responses.h"

namespace {

using Clock = std::chrono::steady_clock;

// The functions of one build, resolved under the library's symbol version.
struct Build {
  void* (*create)();
  void (*destroy)(void*);
  int (*load)(void*, const char*, std::size_t);
  int (*toggle)(void*, const char*, const char*, const char*, const char*);
  char* (*export_json)(const void*);
  void (*free_text)(void*);
};

template <class F>
void resolve(void* handle, const char* path, const char* name, F* out) {
  void* sym = dlvsym(handle, name, "TARVO_1.0");
  if (sym == nullptr) {
    std::fprintf(stderr, "%s: no %s@TARVO_1.0\n", path, name);
    std::exit(2);
  }
  *out = reinterpret_cast<F>(sym);
}

Build open_build(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(2);
  }
  Build b{};
  resolve(handle, path, "tarvo_create", &b.create);
  resolve(handle, path, "tarvo_destroy", &b.destroy);
  resolve(handle, path, "tarvo_load_mine_json", &b.load);
  resolve(handle, path, "tarvo_apply_local_toggle", &b.toggle);
  resolve(handle, path, "tarvo_export_json", &b.export_json);
  resolve(handle, path, "tarvo_free", &b.free_text);
  return b;
}

Build g_before, g_after;

// The texts of items toggled in, as an app's taps add them: ASCII, or
// with escapes and an é (as raw UTF-8).
enum class Toggled { kNo, kAscii, kEscaped };

void BM_ExportAB(benchmark::State& state, bench::Shape shape, Toggled toggled) {
  // The heap keeps what is freed, so that both write into memory it had
  // before: the page faults of memory given back and taken again would
  // land on both alike, hiding what the code costs.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most glibc takes
  const std::size_t n = state.range(0);
  void* before = g_before.create();
  void* after = g_after.create();
  if (toggled == Toggled::kNo) {
    const std::string text = bench::mine_response(n, shape);
    g_before.load(before, text.data(), text.size());
    g_after.load(after, text.data(), text.size());
  } else {
    const bool ascii = toggled == Toggled::kAscii;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = bench::item_id(i),
                        title = (ascii ? "Title of item " : "\"Quoted\" \\ title\n ") +
                                std::to_string(i),
                        artist = (ascii ? "Artist " : "Caf\xc3\xa9 ") + std::to_string(i % 977);
      for (const Build* b : {&g_before, &g_after}) {
        b->toggle(b == &g_before ? before : after, bench::kKinds[i % 4], id.c_str(), title.c_str(),
                  artist.c_str());
      }
    }
  }
  Clock::duration t_before{}, t_after{};
  bool same = true;
  bool after_first = false;
  for (auto _ : state) {
    char *a = nullptr, *b = nullptr;
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      if ((k == 0) == after_first) {
        a = g_after.export_json(after);
        t_after += Clock::now() - t0;
      } else {
        b = g_before.export_json(before);
        t_before += Clock::now() - t0;
      }
    }
    after_first = !after_first;
    state.PauseTiming();
    same &= a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
    g_after.free_text(a);
    g_before.free_text(b);
    state.ResumeTiming();
  }
  if (!same) state.SkipWithError("the exports differ");
  const double items = static_cast<double>(state.iterations() * n);
  const double sb = std::chrono::duration<double>(t_before).count();
  const double sa = std::chrono::duration<double>(t_after).count();
  state.counters["ns_before"] = sb * 1e9 / items;
  state.counters["ns_after"] = sa * 1e9 / items;
  state.counters["after_over_before"] = sa / sb;
  g_before.destroy(before);
  g_after.destroy(after);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_ExportAB, realistic, bench::Shape::kPlain, Toggled::kNo)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ExportAB, escaped, bench::Shape::kEscaped, Toggled::kNo)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ExportAB, non_ascii, bench::Shape::kNonAscii, Toggled::kNo)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ExportAB, varied, bench::Shape::kVaried, Toggled::kNo)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ExportAB, toggled_ascii, bench::Shape::kPlain, Toggled::kAscii)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ExportAB, toggled_escaped, bench::Shape::kPlain, Toggled::kEscaped)
    ->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarvo_ab BEFORE.so AFTER.so [benchmark flags]\n");
    return 2;
  }
  g_before = open_build(argv[1]);
  g_after = open_build(argv[2]);
  argv[2] = argv[0];
  int rest = argc - 2;
  benchmark::Initialize(&rest, argv + 2);
  if (benchmark::ReportUnrecognizedArguments(rest, argv + 2)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
