// Ids on which MurmurHash64A's construction (the index's fast hash)
// collides whatever its seed. Each 8-byte block k enters the hash as
// h = (h ^ f(k)) * m, with f(k) = ((k * m) ^ ((k * m) >> 47)) * m a bijection;
// flipping bit 63 of f(k) flips bit 63 of h and of every later h, so
// flipping it in an even number of blocks cancels out. For each block the
// family holds k and f^-1(f(k) ^ 2^63); an id picks one of the two in every
// block, an even number of them flipped.
#ifndef TARVO_TESTS_COLLIDING_IDS_H
#define TARVO_TESTS_COLLIDING_IDS_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace colliding {

inline constexpr int kBlocks = 18;  // 144-byte ids, up to 2^17 of them

// n distinct ids of kBlocks blocks. new_block(rng) proposes a block; a
// block is kept when acceptable(word) holds for it and for its partner.
template <class NewBlock, class Acceptable>
std::vector<std::string> ids(std::size_t n, NewBlock new_block, Acceptable acceptable) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  std::uint64_t m_inv = m;  // Newton's iteration for m^-1 mod 2^64
  for (int i = 0; i < 6; ++i) m_inv *= 2 - m * m_inv;
  auto f = [&](std::uint64_t k) {
    k *= m;
    k ^= k >> 47;
    return k * m;
  };
  auto f_inv = [&](std::uint64_t y) {
    y *= m_inv;
    y ^= y >> 47;
    return y * m_inv;
  };
  std::mt19937_64 rng(144);
  std::uint64_t plain[kBlocks], flipped[kBlocks];
  for (int b = 0; b < kBlocks; ++b) {
    do {
      plain[b] = new_block(rng);
      flipped[b] = f_inv(f(plain[b]) ^ (std::uint64_t{1} << 63));
    } while (!acceptable(plain[b]) || !acceptable(flipped[b]));
  }
  std::vector<std::string> out;
  for (std::uint64_t choice = 0; out.size() < n; ++choice) {
    if (__builtin_popcountll(choice) % 2 != 0) continue;
    std::string id(8 * kBlocks, '\0');
    for (int b = 0; b < kBlocks; ++b) {
      const std::uint64_t w = (choice >> b) & 1 ? flipped[b] : plain[b];
      std::memcpy(&id[8 * b], &w, 8);
    }
    out.push_back(id);
  }
  return out;
}

}  // namespace colliding

#endif  // TARVO_TESTS_COLLIDING_IDS_H
