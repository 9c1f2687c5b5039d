// What the benchmark programs share: the mine responses they load
// (responses.h), the clock, and the settling of freed blocks between timed
// operations.
#ifndef TARVO_BENCH_BENCH_UTIL_H
#define TARVO_BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

#include "responses.h"
#include "tarvo.h"

namespace bench {
using Clock = std::chrono::steady_clock;

// Texts are built once per size and shape and shared by the benchmarks (a
// deque: the references handed out stay valid as it grows).
inline const std::string& response(std::size_t n, Shape shape = Shape::kPlain) {
  static std::deque<std::pair<std::pair<std::size_t, Shape>, std::string>> cache;
  for (const auto& [key, text] : cache) {
    if (key == std::pair(n, shape)) return text;
  }
  cache.emplace_back(std::pair(n, shape), mine_response(n, shape));
  return cache.back().second;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// glibc defers merging freed small blocks to the next large request, so a
// store that frees millions of them (a peer's strings) would charge the
// merge to whatever is timed next: up to 0.2 s at 1,000,000 items, landing
// on the library's load or the parse by the order of the calls. Every timed
// operation that frees ends with such a request, so that each pays for its
// own frees.
inline void settle_frees() {
  void* p = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(p);
  std::free(p);
}

// A context loaded with n items of the given shape.
inline tarvo_ctx* loaded(std::size_t n, Shape shape = Shape::kPlain) {
  const std::string& text = response(n, shape);
  tarvo_ctx* ctx = tarvo_create();
  tarvo_load_mine_json(ctx, text.data(), text.size());
  return ctx;
}

}  // namespace bench

#endif  // TARVO_BENCH_BENCH_UTIL_H
