// A process-wide heap that can be told to fail, for allocation-failure tests.
// It replaces malloc and friends in the test executable, so it sees every
// allocation: the library's own and yyjson's.
#ifndef TARVO_TESTS_FAILING_HEAP_H
#define TARVO_TESTS_FAILING_HEAP_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace failing_heap {

// From now on, allocation number nth (1-based, counted on this thread) fails;
// with every_after, all allocations from the nth on fail too.
void arm(long nth, bool every_after = false);
// Stops injecting failures.
void disarm();
// Allocations attempted on this thread since arm().
long attempts();
// Whether an injected failure has happened since arm().
bool tripped();
// Heap blocks alive in the whole process.
long live_blocks();
// From now on only allocations called from the code of loaded objects whose
// file name starts with prefix (or a prefix given before) count and fail,
// such as "libquenlar-": for a process (a JVM) whose own allocations must go
// on. Call it before arming, from one thread. Returns the number of code
// ranges it added.
int only_from_objects(const char* prefix);

// Where one run of an allocation-failure test makes the heap fail: at
// allocation number nth after arming, or (every_after) at every one from it.
struct Injection {
  long nth;
  bool every_after;
};

// The one loop of every allocation-failure test. Calls run(injection) for
// nth = 1, 2, ... in both modes until a run meets no failure; run arms the
// heap with it (Armed below) around just the call under test, checks what
// the call left, and returns whether an injected failure was met. Each run
// must leave as many heap blocks alive as it found. Returns the number of
// runs that met a failure in the first mode (0: the call allocates nothing).
template <class Run>
long each_allocation_failure(Run run) {
  long failing_runs = 0;
  for (bool every_after : {false, true}) {
    for (long nth = 1;; ++nth) {
      const long live = live_blocks();
      const bool met = run(Injection{nth, every_after});
      if (live_blocks() != live) {
        ADD_FAILURE() << "run " << nth << (every_after ? " (every after)" : "") << " leaked "
                      << live_blocks() - live << " block(s)";
      }
      if (!met) break;
      if (!every_after) ++failing_runs;
      if (nth >= 1000000) {
        ADD_FAILURE() << "no end to the allocations";
        break;
      }
    }
  }
  return failing_runs;
}

// Arms for the lifetime of the object.
class Armed {
 public:
  explicit Armed(Injection at) { arm(at.nth, at.every_after); }
  Armed(long nth, bool every_after = false) { arm(nth, every_after); }
  ~Armed() { disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// each_allocation_failure over make_text(): a run that met a failure must
// give NULL, and on_null(nth) checks what else it left; the healthy run must
// give exactly want. Compared before the text is freed, without a heap of
// its own.
template <class MakeText, class OnNull>
void text_or_null_under_failures(MakeText make_text, std::string_view want, OnNull on_null) {
  each_allocation_failure([&](Injection at) {
    char* got = nullptr;
    bool met = false;
    {
      Armed fail(at);
      got = make_text();
      met = tripped();
    }
    const bool null = got == nullptr;
    const bool same = !null && std::string_view(got) == want;
    std::free(got);
    if (!met) {
      EXPECT_TRUE(same) << "healthy run";
    } else {
      EXPECT_TRUE(null) << "at " << at.nth << ": a text despite the failure";
      EXPECT_TRUE(on_null(at.nth)) << "at " << at.nth;
    }
    return met;
  });
}

}  // namespace failing_heap

#endif  // TARVO_TESTS_FAILING_HEAP_H
