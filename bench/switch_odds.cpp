// How often honest ids switch a context's index to the keyed hash: random
// 40-character ids toggled into fresh contexts, counts that fill the array
// to its capacity (the index then half full, the most it ever is). Prints,
// per count, how many runs switched and the longest probe run seen, so that
// the switch's threshold (kMaxDisplacement in src/store.cpp) can be set
// well above what random ids reach.
//
//   switch_odds [RUNS] [LOG2_COUNT...]   (default: 10 runs at 2^20 .. 2^23)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "store.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<int> logs;
  for (int i = 2; i < argc; ++i) logs.push_back(std::atoi(argv[i]));
  if (logs.empty()) logs = {20, 21, 22, 23};
  std::mt19937_64 rng(std::random_device{}());
  for (int lg : logs) {
    const std::size_t n = std::size_t{1} << lg;
    int switched = 0;
    std::size_t longest = 0;
    for (int r = 0; r < runs; ++r) {
      tarvo_ctx* ctx = tarvo_create();
      char id[48];
      for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "%016llx%016llx%08llx", static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng() & 0xffffffff));
        if (tarvo_apply_local_toggle(ctx, "track", id, nullptr, nullptr) != 1) return 1;
      }
      if (ctx->store.keys.keyed) {
        ++switched;
      } else {
        longest = std::max(longest, tarvo::longest_probe_run(ctx->store));
      }
      tarvo_destroy(ctx);
    }
    std::printf("%zu ids: %d of %d runs switched; longest run without a switch: %zu\n", n,
                switched, runs, longest);
    std::fflush(stdout);
  }
  return 0;
}
