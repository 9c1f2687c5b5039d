// How often honest ids switch a context's index to the keyed hash: ids
// toggled into fresh contexts, counts that fill the array to its capacity
// (the index then half full, the most it ever is). Prints, per count, how
// many runs switched, and for the others the longest probe run and the
// most ids sharing one 32-bit hash, so that the switch's thresholds
// (src/collision_watch.h) can be set well above what honest ids
// reach.
//
//   switch_odds [--ids SHAPE] [RUNS] [LOG2_COUNT...]
//
// SHAPE: random (40 random hex digits, the default), sequential ("trk-0",
// "trk-1", ...), numeric ("0", "1", ...) or uuid (the benchmark's ids).
// Default: 10 runs at 2^20 .. 2^23.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "store.h"

namespace {

// Writes the i-th id of shape into id (48 bytes); false for an unknown shape.
bool make_id(const char* shape, std::size_t i, std::mt19937_64& rng, char* id) {
  if (std::strcmp(shape, "random") == 0) {
    std::snprintf(id, 48, "%016llx%016llx%08llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng() & 0xffffffff));
  } else if (std::strcmp(shape, "sequential") == 0) {
    std::snprintf(id, 48, "trk-%zu", i);
  } else if (std::strcmp(shape, "numeric") == 0) {
    std::snprintf(id, 48, "%zu", i);
  } else if (std::strcmp(shape, "uuid") == 0) {
    std::snprintf(id, 48, "mb-%08zx-d386-4246-a51d-%012zx", i * 2654435761u, i);
  } else {
    return false;
  }
  return true;
}

// The most items of s that share one hash.
std::size_t largest_equal_group(const tarvo::Storage& s) {
  std::vector<std::uint32_t> hashes;
  hashes.reserve(s.count);
  tarvo::for_each_item(s, [&](const tarvo::wish_item_t& w) { hashes.push_back(w.hash); });
  std::sort(hashes.begin(), hashes.end());
  std::size_t largest = hashes.empty() ? 0 : 1, run = 1;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    run = hashes[i] == hashes[i - 1] ? run + 1 : 1;
    largest = std::max(largest, run);
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  const char* shape = "random";
  if (argc > 2 && std::strcmp(argv[1], "--ids") == 0) {
    shape = argv[2];
    argc -= 2;
    argv += 2;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<int> logs;
  for (int i = 2; i < argc; ++i) logs.push_back(std::atoi(argv[i]));
  if (logs.empty()) logs = {20, 21, 22, 23};
  std::mt19937_64 rng(std::random_device{}());
  for (int lg : logs) {
    const std::size_t n = std::size_t{1} << lg;
    int switched = 0;
    std::size_t longest = 0, group = 0;
    for (int r = 0; r < runs; ++r) {
      tarvo_ctx* ctx = tarvo_create();
      char id[48];
      for (std::size_t i = 0; i < n; ++i) {
        if (!make_id(shape, i, rng, id)) {
          std::fprintf(stderr, "switch_odds: unknown id shape %s\n", shape);
          return 2;
        }
        if (tarvo_apply_local_toggle(ctx, "track", id, nullptr, nullptr) != 1) return 1;
      }
      if (ctx->store->keys.keyed) {
        ++switched;
      } else {
        longest = std::max(longest, tarvo::longest_probe_run(*ctx->store));
        group = std::max(group, largest_equal_group(*ctx->store));
      }
      tarvo_destroy(ctx);
    }
    std::printf(
        "%zu %s ids: %d of %d runs switched; without a switch, longest run %zu, most ids of "
        "one hash %zu\n",
        n, shape, switched, runs, longest, group);
    std::fflush(stdout);
  }
  return 0;
}
