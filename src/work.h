// Counts of the work the store does, for the tests that bound it. Only the
// counted test build (compiled with TARVO_COUNT_WORK) keeps them; in every
// other build, the shipped objects included, TARVO_COUNT(what, n) is empty
// and n is not evaluated.
#ifndef TARVO_SRC_WORK_H
#define TARVO_SRC_WORK_H

#ifdef TARVO_COUNT_WORK

#include <atomic>
#include <cstdint>

namespace tarvo::work {

struct Counters {
  std::atomic<std::uint64_t> moved{0};     // items moved in the array: compaction, resizing
  std::atomic<std::uint64_t> probed{0};    // index positions probed: lookups, insertions,
                                           // erasures and rebuilds
  std::atomic<std::uint64_t> rebuilds{0};  // indexes built anew: growth, shrinking, fitting,
                                           // the switch
  std::atomic<std::uint64_t> resized{0};   // arrays given a new capacity
  std::atomic<std::uint64_t> visited{0};   // array slots an arena's repack walked
  std::atomic<std::uint64_t> placed{0};    // ids those rebuilds placed
};
inline Counters counters;

}  // namespace tarvo::work

#define TARVO_COUNT(what, n) \
  (::tarvo::work::counters.what.fetch_add((n), std::memory_order_relaxed))

#else

#define TARVO_COUNT(what, n) ((void)0)

#endif

#endif  // TARVO_SRC_WORK_H
