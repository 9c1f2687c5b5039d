// The index's hashes of (kind, id). Lookups start with a fast seeded hash;
// when an insertion meets a probe run longer than honest ids make, the
// index is rebuilt under SipHash-1-3 with a secret key (siphash.h), so that
// ids crafted to collide cannot make lookups slow.
#ifndef TARVO_SRC_HASH_H
#define TARVO_SRC_HASH_H

#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "siphash.h"

namespace tarvo {

// The keys of one context's index.
struct HashKeys {
  std::uint64_t seed;    // the fast hash's seed
  std::uint64_t sip[2];  // SipHash-1-3's key
  bool keyed;            // the index uses SipHash
};

namespace hash_detail {

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The last 1 to 7 bytes of a key as one word, read without a loop.
inline std::uint64_t load_tail(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | (std::uint64_t{b} << 32);
  }
  return static_cast<unsigned char>(p[0]) |
         (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace hash_detail

// The fast hash: MurmurHash64A's construction over 8-byte words, the last
// word overlapping the one before it; the length is mixed in first. It has
// seed-independent collisions (flipping bit 63 of the mixed word in an even
// number of blocks cancels out), which the switch to SipHash answers.
inline std::uint64_t fast_hash(std::uint64_t seed, int kind, std::string_view id) {
  using namespace hash_detail;
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  auto mix = [](std::uint64_t h, std::uint64_t k) {
    k *= m;
    k ^= k >> r;
    k *= m;
    return (h ^ k) * m;
  };
  std::uint64_t h = (seed + static_cast<std::uint64_t>(kind)) ^ (id.size() * m);
  const char* p = id.data();
  const std::size_t n = id.size();
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h, load64(p + i));
    h = mix(h, load64(p + n - 8));
  } else if (n > 0) {
    h = mix(h, load_tail(p, n));
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

// SipHash-1-3 of the id, keyed per kind.
inline std::uint64_t keyed_hash(const HashKeys& keys, int kind, std::string_view id) {
  const std::uint64_t key[2] = {keys.sip[0] + static_cast<std::uint64_t>(kind), keys.sip[1]};
  return siphash<1, 3>(key, id);
}

// The 32 bits the index keeps of (kind, id) under keys.
inline std::uint32_t hash_of(const HashKeys& keys, int kind, std::string_view id) {
  const std::uint64_t h = keys.keyed ? keyed_hash(keys, kind, id) : fast_hash(keys.seed, kind, id);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Fresh keys from the platform's random source. Should it fail (a kernel
// without getrandom), they come from two randomised addresses instead
// (salt's and the stack's): still distinct per context and process, only
// not secret.
inline HashKeys new_keys(const void* salt) {
  using hash_detail::mix64;
  std::uint64_t words[3];
  if (getrandom(words, sizeof words, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof words)) {
    const auto here = reinterpret_cast<std::uintptr_t>(&words);
    const auto heap = reinterpret_cast<std::uintptr_t>(salt);
    words[0] = mix64(heap ^ (std::uint64_t{here} << 29));
    words[1] = mix64(words[0] + 0x9e3779b97f4a7c15ULL);
    words[2] = mix64(words[1] + 0x9e3779b97f4a7c15ULL);
  }
  return HashKeys{words[0], {words[1], words[2]}, false};
}

}  // namespace tarvo

#endif  // TARVO_SRC_HASH_H
