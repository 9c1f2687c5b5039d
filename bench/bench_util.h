// What the benchmark programs share: the mine responses they load, the
// clock, and the settling of freed blocks between timed operations.
#ifndef TARVO_BENCH_BENCH_UTIL_H
#define TARVO_BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

#include "tarvo.h"

namespace bench {
using Clock = std::chrono::steady_clock;

inline const char* const kKinds[] = {"track", "album", "artist", "playlist"};

// A 40-character id, unique per i.
inline std::string item_id(std::size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "mb-%08zx-d386-4246-a51d-%012zx", i * 2654435761u, i);
  return buf;
}

// A realistic mine response: object entries with kind, a 40-character id,
// title and artist.
inline std::string mine_response(std::size_t n) {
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

// Texts are built once per size and shared by the benchmarks (a deque: the
// references handed out stay valid as it grows).
inline const std::string& response(std::size_t n) {
  static std::deque<std::pair<std::size_t, std::string>> cache;
  for (const auto& [size, text] : cache) {
    if (size == n) return text;
  }
  cache.emplace_back(n, mine_response(n));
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

// A context loaded with n items.
inline tarvo_ctx* loaded(std::size_t n) {
  tarvo_ctx* ctx = tarvo_create();
  tarvo_load_mine_json(ctx, response(n).data(), response(n).size());
  return ctx;
}

}  // namespace bench

#endif  // TARVO_BENCH_BENCH_UTIL_H
