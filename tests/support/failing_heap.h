// A process-wide heap that can be told to fail, for allocation-failure tests.
// It replaces malloc and friends in the test executable, so it sees every
// allocation: the library's own and yyjson's.
#ifndef TARVO_TESTS_FAILING_HEAP_H
#define TARVO_TESTS_FAILING_HEAP_H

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

// Arms for the lifetime of the object.
class Armed {
 public:
  Armed(long nth, bool every_after = false) { arm(nth, every_after); }
  ~Armed() { disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// Calls make_text() with the heap failing at its 1st, 2nd, ... allocation
// (with every_after, at all allocations from that one on) until a call meets
// no failure. Each result must be exactly want or NULL, and nothing may
// leak; on_null(nth) checks what else a NULL call left. Returns whether all
// of it held.
template <class MakeText, class OnNull>
bool text_or_null_under_failures(MakeText make_text, std::string_view want, bool every_after,
                                 OnNull on_null) {
  bool ok = true;
  for (long nth = 1;; ++nth) {
    const long live = live_blocks();
    char* got = nullptr;
    bool met = false;
    {
      Armed fail(nth, every_after);
      got = make_text();
      met = tripped();
    }
    // Compared before the text is freed, and without a heap of its own.
    const bool null = got == nullptr;
    const bool same = !null && std::string_view(got) == want;
    std::free(got);
    ok = ok && live_blocks() == live;
    if (!met) return ok && same;
    ok = ok && null && on_null(nth);
  }
}

}  // namespace failing_heap

#endif  // TARVO_TESTS_FAILING_HEAP_H
