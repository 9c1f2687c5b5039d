// Ids on which the index's fast hash (src/hash.h) collides whatever its
// seed. The hash folds each 16 bytes into its state as
// mum(w0 ^ kFastHashWordMask, w1 ^ state), a 128-bit product; a first word
// equal to the mask makes that product zero, so the state forgets the
// seed and every byte before it. The family: ids of kBlocks 8-byte blocks
// that start with the mask, differ in the second block and share the rest.
#ifndef TARVO_TESTS_COLLIDING_IDS_H
#define TARVO_TESTS_COLLIDING_IDS_H

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace colliding {

inline constexpr int kBlocks = 18;  // 144-byte ids

// The fast hash's kFastHashWordMask ("T4rv0-Ix"); the store test checks
// that the family collides, so a change there shows here.
inline constexpr std::uint64_t kMask = 0x78492d3076723454ULL;

// n distinct ids of kBlocks blocks, or none when acceptable(kMask) fails.
// new_block(rng) proposes a block; one is used when acceptable(word) holds.
template <class NewBlock, class Acceptable>
std::vector<std::string> ids(std::size_t n, NewBlock new_block, Acceptable acceptable) {
  std::vector<std::string> out;
  if (!acceptable(kMask)) return out;
  std::mt19937_64 rng(144);
  auto block = [&] {
    std::uint64_t w;
    do {
      w = new_block(rng);
    } while (!acceptable(w));
    return w;
  };
  std::string shared(8 * kBlocks, '\0');
  std::memcpy(&shared[0], &kMask, 8);
  for (int b = 2; b < kBlocks; ++b) {
    const std::uint64_t w = block();
    std::memcpy(&shared[8 * b], &w, 8);
  }
  std::set<std::uint64_t> seen;
  while (out.size() < n) {
    const std::uint64_t w = block();
    if (!seen.insert(w).second) continue;
    std::string id = shared;
    std::memcpy(&id[8], &w, 8);
    out.push_back(id);
  }
  return out;
}

}  // namespace colliding

#endif  // TARVO_TESTS_COLLIDING_IDS_H
