// Replaces the C heap functions of the test process. Each one forwards to the
// real allocator: the sanitizer's when a sanitizer runtime is linked in (its
// own definitions are weak, ours take their place), glibc's otherwise.
#include "failing_heap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
void* __interceptor_memalign(size_t, size_t) __attribute__((weak));
}

namespace {

std::atomic<long> g_live{0};
// Per thread, so that a sweep on one thread is not disturbed by others.
thread_local bool t_armed = false;
thread_local bool t_every_after = false;
thread_local bool t_tripped = false;
thread_local long t_nth = 0;
thread_local long t_attempts = 0;

bool should_fail() {
  if (!t_armed) return false;
  const long n = ++t_attempts;
  if (n == t_nth || (t_every_after && n > t_nth)) {
    t_tripped = true;
    return true;
  }
  return false;
}

void* real_malloc(size_t n) {
  return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
void* real_calloc(size_t a, size_t b) {
  return __interceptor_calloc ? __interceptor_calloc(a, b) : __libc_calloc(a, b);
}
void* real_realloc(void* p, size_t n) {
  return __interceptor_realloc ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}
void real_free(void* p) {
  if (__interceptor_free) {
    __interceptor_free(p);
  } else {
    __libc_free(p);
  }
}
void* real_memalign(size_t a, size_t n) {
  return __interceptor_memalign ? __interceptor_memalign(a, n) : __libc_memalign(a, n);
}

void* counted(void* p) {
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* fail() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

namespace failing_heap {
void arm(long nth, bool every_after) {
  t_nth = nth;
  t_every_after = every_after;
  t_attempts = 0;
  t_tripped = false;
  t_armed = true;
}
void disarm() { t_armed = false; }
long attempts() { return t_attempts; }
bool tripped() { return t_tripped; }
long live_blocks() { return g_live.load(std::memory_order_relaxed); }
}  // namespace failing_heap

extern "C" {

void* malloc(size_t n) { return should_fail() ? fail() : counted(real_malloc(n)); }

void* calloc(size_t a, size_t b) { return should_fail() ? fail() : counted(real_calloc(a, b)); }

void* realloc(void* p, size_t n) {
  if (p == nullptr) return malloc(n);
  if (n == 0) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    return real_realloc(p, 0);
  }
  return should_fail() ? fail() : real_realloc(p, n);
}

void free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  real_free(p);
}

void* memalign(size_t a, size_t n) { return should_fail() ? fail() : counted(real_memalign(a, n)); }

void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }

int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
