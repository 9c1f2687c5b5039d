// The exported frame: versions, the per-thread error channel, release.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "internal.h"

#ifndef TARVO_VERSION_TEXT
#error "TARVO_VERSION_TEXT must be set by the build (the project's version)"
#endif

namespace tarvo {
namespace {

// Each thread's message lives in a 256-byte heap buffer held under a POSIX
// thread-specific key, made on the thread's first need and freed when the
// thread ends. Not thread_local: the platform makes thread_local storage
// lazily and ends the process when it cannot (emulated TLS calls abort(),
// as on Android before API 29; glibc does the same for a dlopen'ed object),
// while a key's buffer that cannot be had is a failure this code can take.
// The object is never unloaded (linked with -z nodelete), so the key and
// its destructor outlive every thread that used them.
//
// Without a buffer, the key holds the message itself instead: every message
// is one of the constants in msg, which live as long as the library. So a
// thread whose buffer cannot be made still reads its last message; only the
// pointer it reads then differs from the buffer's it gets later.
//
// A thread that can keep neither reads "" until its next message: when the
// process has no key left for the library, or when setting the key would
// allocate and the heap is exhausted (glibc allocates a thread's block of 32
// key values at its first set of one past the 32nd; Android's keys never
// allocate). Nothing else is kept anywhere: without a key or thread-local
// storage nothing tells a thread from one that ended before it (its kernel
// id, its pthread_t and its stack all come round again), so a message kept
// elsewhere could be read by another thread.

// ---- The key ------------------------------------------------------------------
//
// Made by the first call that needs it, and tried again by every later call
// while the process has none to give. Threads that make one at the same
// time publish it by one compare-and-swap: the first stays, each other
// thread deletes its own before anything was set under it. Never deleted
// once published.

static_assert(std::is_integral_v<pthread_key_t> && sizeof(pthread_key_t) == 4);
// The key's bits, or kNoKey while there is none. No C library this runs on
// makes a key with every bit set (glibc's are indices below 1024, Android's
// small indices with bit 31 set); one that did would be given back, as if
// none could be made.
constexpr std::uint32_t kNoKey = ~std::uint32_t{0};
std::atomic<std::uint32_t> g_key{kNoKey};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The texts a key may hold in place of a buffer.
const char* const kConstants[] = {msg::kNone,        msg::kNullArg,     msg::kInvalidJson,
                                  msg::kOutOfMemory, msg::kInvalidKind, msg::kEmptyItemId};

bool is_constant(const void* p) {
  for (const char* c : kConstants) {
    if (p == c) return true;
  }
  return false;
}

// The constant with message's text (compared by text: another source file's
// copy of a literal may lie elsewhere), or NULL.
const char* constant_of(const char* message) {
  for (const char* c : kConstants) {
    if (std::strcmp(c, message) == 0) return c;
  }
  return nullptr;
}

void free_buffer(void* p) {
  if (!is_constant(p)) std::free(p);
}

// The library's key, made now if there is none; false when none can be.
bool key(pthread_key_t* out) {
  std::uint32_t held = g_key.load(std::memory_order_acquire);
  if (held == kNoKey) {
    pthread_key_t made;
    if (pthread_key_create(&made, free_buffer) != 0) return false;
    const auto mine = static_cast<std::uint32_t>(made);
    if (mine == kNoKey) {
      pthread_key_delete(made);
      return false;
    }
    if (g_key.compare_exchange_strong(held, mine, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      held = mine;
    } else {
      pthread_key_delete(made);  // another thread's came first
    }
  }
  *out = static_cast<pthread_key_t>(held);
  return true;
}

// The calling thread's buffer: held (what its key k holds) when that is
// one, else one made now holding text; NULL when memory runs out.
char* buffer(pthread_key_t k, void* held, const char* text) {
  if (held != nullptr && !is_constant(held)) return static_cast<char*>(held);
  auto* b = static_cast<char*>(std::calloc(1, kErrSize));
  if (b == nullptr) return nullptr;
  if (pthread_setspecific(k, b) != 0) {
    std::free(b);
    return nullptr;
  }
  std::strncpy(b, text, kErrSize - 1);
  return b;
}

}  // namespace

void set_err(const char* message) {
  if (message == nullptr) message = msg::kNone;
  pthread_key_t k;
  // No key: none was ever made, so nothing holds a message of this thread's
  // and it reads "".
  if (!key(&k)) return;
  void* held = pthread_getspecific(k);
  if (char* b = buffer(k, held, msg::kNone)) {
    std::size_t n = std::strlen(message);
    if (n > kErrSize - 1) n = kErrSize - 1;
    std::memcpy(b, message, n);
    b[n] = '\0';
    return;
  }
  // No buffer: the key holds the constant itself, or nothing ("") for a
  // text that is none. Setting NULL never allocates; when setting a
  // constant fails for want of memory, the key held nothing before either
  // (a key that holds a value has its memory), so the thread reads "".
  const char* c = constant_of(message);
  pthread_setspecific(k, c != msg::kNone ? c : nullptr);
}

const char* last_error() {
  pthread_key_t k;
  if (!key(&k)) return msg::kNone;
  void* held = pthread_getspecific(k);
  const char* text = held != nullptr ? static_cast<const char*>(held) : msg::kNone;
  char* b = buffer(k, held, text);
  return b != nullptr ? b : text;
}

}  // namespace tarvo

extern "C" {

const char* tarvo_version(void) { return TARVO_VERSION_TEXT; }

int tarvo_abi_version(void) { return TARVO_ABI_VERSION; }

const char* tarvo_last_error(void) { return tarvo::last_error(); }

void tarvo_free(void* ptr) { std::free(ptr); }

}  // extern "C"
