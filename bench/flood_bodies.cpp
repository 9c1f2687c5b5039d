// Writes the mine responses that java/bench/FloodBench.java loads through
// the Java API: for each family of tests/support/colliding_ids.h, 100,000
// distinct members, and 97 members repeated to 100,000 entries, each beside
// the same body of random ids of the same length.
//
//   tarvo_flood_bodies DIR    (writes DIR/<family>[-dups][-random].json)
#include <cstdio>
#include <string>
#include <vector>

#include "collision_watch.h"
#include "support/colliding_ids.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvo_flood_bodies DIR\n");
    return 2;
  }
  constexpr std::size_t kEntries = 100000;
  const std::string dir = argv[1];
  for (const colliding::Family& f : colliding::kFamilies) {
    for (std::size_t distinct : {kEntries, std::size_t{97}}) {
      // The grouped family in groups as large as one probe may pass without
      // switching, each at a home of its own.
      const std::vector<std::string> crafted =
          colliding::members(f, 0, distinct, distinct / tarvo::CollisionWatch::kMaxEqualHashes);
      const std::string base = dir + "/" + f.name + (distinct == kEntries ? "" : "-dups");
      if (!write(base + ".json", colliding::tracks_response(crafted, kEntries)) ||
          !write(
              base + "-random.json",
              colliding::tracks_response(colliding::random_ids(distinct, f.length, 7), kEntries))) {
        std::perror(base.c_str());
        return 1;
      }
    }
  }
  return 0;
}
