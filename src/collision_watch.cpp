#include "collision_watch.h"

namespace tarvo {

bool CollisionWatch::suspect(const Probe& p, std::size_t count) {
  if (p.displacement > kMaxDisplacement) return true;
  passes_ += p.equal;
  if (p.equal >= kMaxEqualHashes) return true;
  // Twice what chance gives, probes * count / 2^32; too many probes to
  // count it (2^33 and more at the largest count) allow any number.
  std::uint64_t allowed = 0;
  if (__builtin_mul_overflow(probes_, std::uint64_t{count}, &allowed)) return false;
  return passes_ > kEqualHashSlack + (allowed >> 31);
}

}  // namespace tarvo
