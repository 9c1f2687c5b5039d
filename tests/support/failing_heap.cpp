// Replaces the C heap functions of the test process. Each one forwards to the
// real allocator: the sanitizer's when a sanitizer runtime is linked in (its
// own definitions are weak, ours take their place), glibc's otherwise.
//
// The per-thread state is not thread_local: under emulated TLS (Android
// API 28, -femulated-tls) a thread's first access to a thread_local calls
// calloc, which would recurse into this heap. It lives in a fixed table
// keyed by pthread_self() instead, claimed by the threads that arm it.
#include "failing_heap.h"

#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One thread's injection state; only its owner reads or writes the fields.
struct ThreadState {
  std::atomic<pthread_t> owner{};
  std::atomic<bool> used{false};
  bool armed = false;
  bool every_after = false;
  bool tripped = false;
  long nth = 0;
  long attempts = 0;
};

constexpr std::size_t kThreads = 64;  // threads that ever arm, at most
ThreadState g_threads[kThreads];

// The calling thread's state; with claim, a free entry is taken for it.
// NULL when it has none (it never armed), so its allocations never fail.
ThreadState* state(bool claim) {
  const pthread_t self = pthread_self();
  for (ThreadState& s : g_threads) {  // claimed front to back
    if (!s.used.load(std::memory_order_acquire)) break;
    if (pthread_equal(s.owner.load(std::memory_order_relaxed), self)) return &s;
  }
  if (!claim) return nullptr;
  for (ThreadState& s : g_threads) {
    bool expected = false;
    if (s.used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      s.owner.store(self, std::memory_order_relaxed);
      return &s;
    }
  }
  return nullptr;  // table full: that thread's failures are not injected
}

// Code ranges whose allocations may fail, added by only_from_objects();
// none added: every caller's may.
struct Range {
  std::uintptr_t lo, hi;
};
constexpr int kMaxRanges = 16;
Range g_ranges[kMaxRanges];
std::atomic<int> g_range_count{0};

bool caller_may_fail(const void* caller) {
  const int n = g_range_count.load(std::memory_order_acquire);
  if (n == 0) return true;
  const auto a = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0; i < n; ++i) {
    if (a >= g_ranges[i].lo && a < g_ranges[i].hi) return true;
  }
  return false;
}

bool should_fail(const void* caller) {
  ThreadState* s = state(false);
  if (s == nullptr || !s->armed || !caller_may_fail(caller)) return false;
  const long n = ++s->attempts;
  if (n == s->nth || (s->every_after && n > s->nth)) {
    s->tripped = true;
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
  ThreadState* s = state(true);
  if (s == nullptr) return;
  s->nth = nth;
  s->every_after = every_after;
  s->attempts = 0;
  s->tripped = false;
  s->armed = true;
}
void disarm() {
  if (ThreadState* s = state(false)) s->armed = false;
}
long attempts() {
  ThreadState* s = state(false);
  return s != nullptr ? s->attempts : 0;
}
bool tripped() {
  ThreadState* s = state(false);
  return s != nullptr && s->tripped;
}
long live_blocks() { return g_live.load(std::memory_order_relaxed); }

int only_from_objects(const char* prefix) {
  struct Search {
    const char* prefix;
    int found;
  } search{prefix, g_range_count.load(std::memory_order_relaxed)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* q = static_cast<Search*>(data);
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
        if (std::strncmp(base, q->prefix, std::strlen(q->prefix)) != 0) return 0;
        for (int i = 0; i < info->dlpi_phnum && q->found < kMaxRanges; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
          g_ranges[q->found++] = Range{lo, lo + ph.p_memsz};
        }
        return 0;
      },
      &search);
  const int added = search.found - g_range_count.load(std::memory_order_relaxed);
  g_range_count.store(search.found, std::memory_order_release);
  return added;
}
}  // namespace failing_heap

extern "C" {

// The caller's address decides, for only_from_objects(), whose allocation
// this is; realloc(NULL, n) passes its own caller on.
namespace {
void* checked_malloc(size_t n, const void* caller) {
  return should_fail(caller) ? fail() : counted(real_malloc(n));
}
}  // namespace

void* malloc(size_t n) { return checked_malloc(n, __builtin_return_address(0)); }

void* calloc(size_t a, size_t b) {
  return should_fail(__builtin_return_address(0)) ? fail() : counted(real_calloc(a, b));
}

void* realloc(void* p, size_t n) {
  if (p == nullptr) return checked_malloc(n, __builtin_return_address(0));
  if (n == 0) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    return real_realloc(p, 0);
  }
  return should_fail(__builtin_return_address(0)) ? fail() : real_realloc(p, n);
}

void free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  real_free(p);
}

namespace {
void* checked_memalign(size_t a, size_t n, const void* caller) {
  return should_fail(caller) ? fail() : counted(real_memalign(a, n));
}
}  // namespace

void* memalign(size_t a, size_t n) { return checked_memalign(a, n, __builtin_return_address(0)); }

void* aligned_alloc(size_t a, size_t n) {
  return checked_memalign(a, n, __builtin_return_address(0));
}

int posix_memalign(void** out, size_t a, size_t n) {
  void* p = checked_memalign(a, n, __builtin_return_address(0));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
