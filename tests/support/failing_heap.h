// A process-wide heap that can be told to fail, for allocation-failure tests.
// It replaces malloc and friends in the test executable, so it sees every
// allocation: the library's own and yyjson's.
#ifndef TARVO_TESTS_FAILING_HEAP_H
#define TARVO_TESTS_FAILING_HEAP_H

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

}  // namespace failing_heap

#endif  // TARVO_TESTS_FAILING_HEAP_H
