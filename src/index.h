// The store's index: open addressing with linear probing over the items'
// id addresses. It holds no item of its own: what a stored id is, its bytes
// and its hash, the caller tells it through two callables, eq(id) (does the
// id stored at this address match the key?) and hash_of(id) (the 32-bit
// hash it was stored under). Lookups only read it.
//
// Each position has a control byte: kEmpty, or the low 7 bits of the hash
// of the id there; the kGroup - 1 bytes past the end repeat the first ones,
// so that any 8 positions read as one word. A miss reads one word of
// control bytes, almost always in one cache line; a hit reads that word,
// an id address and the id's bytes. An item's home position is its hash's
// top bits; removals shift the later positions of the cluster back, so no
// tombstones build up.
#ifndef TARVO_SRC_INDEX_H
#define TARVO_SRC_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "work.h"

namespace tarvo {

// ---- Control bytes ------------------------------------------------------------

namespace ctrl {

inline constexpr std::size_t kGroup = 8;      // positions read as one word
inline constexpr std::uint8_t kEmpty = 0x80;  // a filled position holds 7 hash bits

inline constexpr std::uint64_t kLsbs = 0x0101010101010101ULL;
inline constexpr std::uint64_t kMsbs = 0x8080808080808080ULL;

// Control bytes i .. i + 7 as one word, the byte of position i lowest.
inline std::uint64_t group_at(const std::uint8_t* ctrl, std::size_t i) {
  std::uint64_t g;
  std::memcpy(&g, ctrl + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  g = __builtin_bswap64(g);
#endif
  return g;
}

// The high bit of each byte of g equal to h7. A byte just above a true
// match may be flagged too; every candidate is compared anyway.
inline std::uint64_t matching(std::uint64_t g, std::uint8_t h7) {
  const std::uint64_t x = g ^ (kLsbs * h7);
  return (x - kLsbs) & ~x & kMsbs;
}

inline std::uint64_t empties(std::uint64_t g) { return g & kMsbs; }

// The position in its group of the lowest flagged byte.
inline std::size_t first(std::uint64_t bits) {
  return static_cast<std::size_t>(__builtin_ctzll(bits)) >> 3;
}

inline std::uint8_t h7_of(std::uint32_t hash) { return static_cast<std::uint8_t>(hash & 0x7f); }

}  // namespace ctrl

// ---- The index ------------------------------------------------------------------

// What a probe for an insertion met on its way.
struct Probe {
  std::size_t pos;  // the key's position, or the free one where it would go
  bool found;
  std::uint32_t equal;       // stored ids passed whose hash equals the key's
  std::size_t displacement;  // of pos from the key's home
};

class Index {
 public:
  // An index of no positions.
  Index() = default;
  // An empty index of size positions (a power of two, at least kGroup), or
  // one of no positions when out of memory.
  explicit Index(std::size_t size);
  ~Index();
  Index(Index&& o) noexcept : t_(std::exchange(o.t_, Table{})) {}
  Index& operator=(Index&& o) noexcept {
    std::swap(t_, o.t_);
    return *this;
  }

  std::size_t size() const { return t_.size; }
  const char* id_at(std::size_t pos) const { return t_.ids[pos]; }

  // Starts loading what an insertion of hash reads (its control word) and
  // writes (an id address), ahead of it. (Tested on the pointer: behind a
  // test of the size, GCC 12 drops both prefetches.)
  void prefetch(std::uint32_t hash) const {
    if (t_.ctrl == nullptr) return;
    __builtin_prefetch(&t_.ctrl[home_of(hash)], 1);
    __builtin_prefetch(&t_.ids[home_of(hash)], 1);
  }

  // The position of the id that eq accepts among those stored with hash,
  // or -1.
  template <class Eq>
  std::ptrdiff_t find(std::uint32_t hash, Eq eq) const {
    if (t_.size == 0) return -1;
    const Probe p = scan(hash, eq, [](const char*) {});
    return p.found ? static_cast<std::ptrdiff_t>(p.pos) : -1;
  }

  // find() for an insertion: also counts the stored ids it passes whose
  // hash (hash_of) equals hash, which only ids crafted to collide, or rare
  // chance, make. A stored hash is read only for a position whose control
  // byte matched and whose id did not, so honest probes almost never read
  // one. An index of no positions finds nothing and has no free position.
  template <class Eq, class HashOf>
  Probe probe(std::uint32_t hash, Eq eq, HashOf hash_of) const {
    if (t_.size == 0) return Probe{0, false, 0, 0};
    std::uint32_t equal = 0;
    Probe p = scan(hash, eq, [&](const char* id) { equal += hash_of(id) == hash; });
    p.equal = equal;
    return p;
  }

  // Stores id, of an item with hash, at pos, the free position a probe of
  // it found.
  void put(std::size_t pos, std::uint32_t hash, const char* id) {
    set_ctrl(pos, ctrl::h7_of(hash));
    t_.ids[pos] = id;
  }

  // Puts new_id in the place of old_id, stored with hash, at the same
  // position (its item's block moved).
  void replace(std::uint32_t hash, const char* old_id, const char* new_id) {
    const std::size_t mask = t_.size - 1;
    std::size_t i = home_of(hash);
    std::size_t probed = 1;
    for (; t_.ids[i] != old_id || t_.ctrl[i] == ctrl::kEmpty; i = (i + 1) & mask) ++probed;
    TARVO_COUNT(probed, probed);
    t_.ids[i] = new_id;
  }

  // Empties position pos, shifting the later positions of its cluster back
  // to keep every id reachable from its home.
  template <class HashOf>
  void erase(std::size_t pos, HashOf hash_of) {
    const std::size_t mask = t_.size - 1;
    std::size_t hole = pos;
    std::size_t k = (pos + 1) & mask;
    for (; t_.ctrl[k] != ctrl::kEmpty; k = (k + 1) & mask) {
      const std::size_t home = home_of(hash_of(t_.ids[k]));
      if (((k - home) & mask) >= ((k - hole) & mask)) {
        set_ctrl(hole, t_.ctrl[k]);
        t_.ids[hole] = t_.ids[k];
        hole = k;
      }
    }
    TARVO_COUNT(probed, ((k - pos) & mask) + 1);
    set_ctrl(hole, ctrl::kEmpty);
  }

  // A new index of size positions holding what for_each gives: it is
  // called with place, which stores one (hash, id), once for each. Of no
  // positions, for_each not called, when out of memory.
  template <class ForEach>
  static Index build(std::size_t size, ForEach for_each) {
    Index x(size);
    if (x.size() == 0) return x;
    TARVO_COUNT(rebuilds, 1);
    for_each([&x](std::uint32_t hash, const char* id) { x.place(hash, id); });
    return x;
  }

  // The longest distance of a filled position from its home (for tests and
  // measurements).
  template <class HashOf>
  std::size_t longest_run(HashOf hash_of) const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < t_.size; ++i) {
      if (t_.ctrl[i] == ctrl::kEmpty) continue;
      const std::size_t run = (i - home_of(hash_of(t_.ids[i]))) & (t_.size - 1);
      if (run > longest) longest = run;
    }
    return longest;
  }

 private:
  struct Table {
    std::uint8_t* ctrl;  // size + kGroup - 1 bytes, in the ids' block
    const char** ids;
    std::size_t size;
    int shift;  // an item's home position is its hash >> shift
  };

  std::size_t home_of(std::uint32_t hash) const {
    return static_cast<std::size_t>(hash >> t_.shift);
  }

  void set_ctrl(std::size_t i, std::uint8_t v) {
    t_.ctrl[i] = v;
    if (i < ctrl::kGroup - 1) t_.ctrl[t_.size + i] = v;  // the copy past the end
  }

  // Probes from hash's home for the id eq accepts, calling mismatch(id) for
  // each stored id whose control byte matched but eq refused; stops there
  // or at the first empty position.
  template <class Eq, class Mismatch>
  Probe scan(std::uint32_t hash, Eq eq, Mismatch mismatch) const {
    const std::size_t mask = t_.size - 1;
    const std::size_t home = home_of(hash);
    const std::uint8_t h7 = ctrl::h7_of(hash);
    auto end = [&](std::size_t pos, bool found) {
      const std::size_t displacement = (pos - home) & mask;
      TARVO_COUNT(probed, displacement + 1);
      return Probe{pos, found, 0, displacement};
    };
    for (std::size_t i = home;; i = (i + ctrl::kGroup) & mask) {
      const std::uint64_t g = ctrl::group_at(t_.ctrl, i);
      const std::uint64_t empty = ctrl::empties(g);
      std::uint64_t m = ctrl::matching(g, h7);
      if (empty != 0) m &= (empty & (0 - empty)) - 1;  // only before the first empty
      for (; m != 0; m &= m - 1) {
        const std::size_t p = (i + ctrl::first(m)) & mask;
        if (eq(t_.ids[p])) return end(p, true);
        mismatch(t_.ids[p]);
      }
      if (empty != 0) return end((i + ctrl::first(empty)) & mask, false);
    }
  }

  // Stores id in the first free position from its home (rebuilds).
  void place(std::uint32_t hash, const char* id);

  Table t_{};
};

}  // namespace tarvo

#endif  // TARVO_SRC_INDEX_H
