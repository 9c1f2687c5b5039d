// The index's hashes of (kind, id). Lookups start with a fast seeded hash;
// when insertions meet more ids of the key's own hash, or longer probe
// runs, than honest ids make (collision_watch.h), the index is
// rebuilt under SipHash-1-3 with a secret key (siphash.h), so that ids
// crafted to collide cannot make lookups slow. Each load starts again on
// the fast hash (on_fast_hash).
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

// The 128-bit product of a and b, its halves folded by XOR, from four
// 32-bit products: for targets without a 128-bit type.
inline std::uint64_t mum_by_halves(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  const std::uint64_t lo = (mid << 32) | (p00 & 0xffffffffu);
  const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return lo ^ hi;
}

inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 u128;
  const u128 r = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
  return mum_by_halves(a, b);
#endif
}

}  // namespace hash_detail

// The constant the fast hash XORs into the first word of every 16 bytes:
// the eight bytes "T4rv0-Ix" as a little-endian word. A word equal to it
// makes that step's product zero, whatever came before. It is plain text so
// that ids which collide can be sent in a response, as the flood tests do.
inline constexpr std::uint64_t kFastHashWordMask = 0x78492d3076723454ULL;
// The constants that start the state (K0, also the length's factor) and
// that the last step XORs into it (K1). A state equal to K1 there makes
// the last product, and so the hash, zero.
inline constexpr std::uint64_t kFastHashK0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kFastHashK1 = 0xe7037ed1a0b428dbULL;

// The fast hash: each 16 bytes of the id (the last 16 overlapping the ones
// before them) are folded into the state by one 128-bit multiplication of
// the first word, XORed with kFastHashWordMask, by the second, XORed with
// the state; the state starts from the seed, and a last multiplication
// mixes in the seed again, the kind and the length. One multiplication per
// 16 bytes where a 64-bit mix needs three per 8. It has collisions that do
// not depend on the seed (a window whose first word is the mask forgets all
// before it, its own second word included; tests/support/colliding_ids.h
// derives the families), which the switch to SipHash answers.
inline std::uint64_t fast_hash(std::uint64_t seed, int kind, std::string_view id) {
  using namespace hash_detail;
  constexpr std::uint64_t k0 = kFastHashK0, k1 = kFastHashK1;
  const char* p = id.data();
  const std::size_t n = id.size();
  std::uint64_t h = seed ^ k0;
  std::uint64_t a = 0, b = 0;
  if (n > 16) {
    std::size_t i = 0;
    for (; i + 16 < n; i += 16) h = mum(load64(p + i) ^ kFastHashWordMask, load64(p + i + 8) ^ h);
    a = load64(p + n - 16);
    b = load64(p + n - 8);
  } else if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n > 0) {
    a = load_tail(p, n);
  }
  h = mum(a ^ kFastHashWordMask, b ^ h);
  return mum(h ^ k1, (seed + static_cast<std::uint64_t>(kind)) ^ (n * k0));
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

// The same keys on the fast hash: what a load's storage, and a cleared
// one, start from, so that a context switches to SipHash only while its
// own ids call for it. The seeds are kept (and so are where ids land, and
// every count of the counted tests under fixed keys): the fast hash's seed
// is not what stops crafted ids, which need none of it, and the SipHash key
// is secret.
inline HashKeys on_fast_hash(HashKeys keys) {
  keys.keyed = false;
  return keys;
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
