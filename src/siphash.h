// SipHash-c-d (Aumasson and Bernstein), a keyed pseudo-random function: who
// does not know the key cannot find inputs that collide. The index uses
// SipHash-1-3; the rounds are parameters so that the reference vectors
// (published for SipHash-2-4) test the same code.
#ifndef TARVO_SRC_SIPHASH_H
#define TARVO_SRC_SIPHASH_H

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvo {

template <int CRounds, int DRounds>
std::uint64_t siphash(const std::uint64_t key[2], std::string_view data) {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < CRounds; ++i) round();
    v0 ^= m;
  };
  const char* p = data.data();
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian targets only, as the library's
    absorb(m);
  }
  // The last 0 to 7 bytes, with the length's low byte on top.
  std::uint64_t last = std::uint64_t{n & 0xff} << 56;
  for (std::size_t k = 0; i + k < n; ++k) {
    last |= std::uint64_t{static_cast<unsigned char>(p[i + k])} << (8 * k);
  }
  absorb(last);
  v2 ^= 0xff;
  for (int k = 0; k < DRounds; ++k) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tarvo

#endif  // TARVO_SRC_SIPHASH_H
