// The store's watch over its index: the policy that tells, from the
// probes of its insertions, when the index should leave the fast hash for
// the keyed one (hash.h). The index only reports what a probe met (Probe,
// index.h); the store keeps the watch and makes the switch.
#ifndef TARVO_SRC_COLLISION_WATCH_H
#define TARVO_SRC_COLLISION_WATCH_H

#include <cstddef>
#include <cstdint>

#include "index.h"

namespace tarvo {

// Watches a store's insertions for ids crafted to collide under the fast
// hash, and says when its index should be built again under the keyed one.
// Three signs, each of which honest ids almost never show:
//
//   - One probe passes kMaxEqualHashes stored ids whose 32-bit hash equals
//     the key's. Among n random 32-bit hashes, some four are equal with
//     odds about n^4 / (24 * 2^96): 6e-7 at a million ids, 3e-3 at 8
//     million. (Pairs, n^2 / 2^33, are common: ~116 at a million; triples,
//     n^3 / (6 * 2^64), one in a hundred at a million, near certain at 8
//     million: too common to switch on.) Ids crafted to share a hash are
//     stopped at their fourth.
//   - The probes pass more such ids in all than kEqualHashSlack plus
//     probes * count / 2^31, twice the most that chance gives: each probe
//     meets an equal hash with odds count / 2^32. This stops ids crafted in
//     many small groups, each with a hash of its own, below the first sign
//     (groups of two made a miss cost 2.6 to 2.8 times a random one,
//     measured). Chance exceeds it with odds below 1e-6 (Poisson tails),
//     whatever the count.
//   - An insertion lands more than kMaxDisplacement positions from its home
//     (bench/switch_odds.cpp: random, sequential, numeric and UUID-like ids
//     reach at most 66 at 8 million): a cluster grown some other way.
//
// So no group of more than three ids with one hash stands in an index that
// has not switched, and few groups of two or three.
class CollisionWatch {
 public:
  static constexpr std::uint32_t kMaxEqualHashes = 3;
  static constexpr std::uint64_t kEqualHashSlack = 8;
  static constexpr std::size_t kMaxDisplacement = 96;

  // Notes one probe made for an insertion or for a duplicate in a load,
  // into an index holding count ids. True when the index should switch.
  bool crowded(const Probe& p, std::size_t count) {
    ++probes_;
    return (p.equal != 0 || p.displacement > kMaxDisplacement) && suspect(p, count);
  }

 private:
  bool suspect(const Probe& p, std::size_t count);

  std::uint64_t probes_ = 0;
  std::uint64_t passes_ = 0;  // stored ids with the key's hash passed
};

}  // namespace tarvo

#endif  // TARVO_SRC_COLLISION_WATCH_H
