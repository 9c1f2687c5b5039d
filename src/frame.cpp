// The exported frame: versions, the per-thread error channel, release.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
bool g_key_made = false;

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

// ---- Messages with nowhere else to go ---------------------------------------
//
// A thread may be able to keep neither a buffer nor a constant under the
// key: when no key could be made (the process had taken them all), or when
// setting the key allocates and the heap is exhausted (glibc allocates a
// thread's block of 32 key values at its first set of a key past the 32nd;
// Android's keys never allocate). Its message then goes to this table, the
// library's one piece of global mutable state besides the key: kStranded
// entries of (thread, constant), claimed by compare-and-swap, read and
// written with atomics, never allocating and never waiting. Only a failure's
// message takes an entry: no entry reads as "", so a call that clears the
// message gives the thread's entry back, and so does its getting a buffer
// or its key's holding the constant.
//
// A thread is named by its kernel id (gettid), unique among the live
// threads of the process. Limits:
//   - with more than kStranded live threads whose last call failed in that
//     state at once, the others lose their messages (they read "");
//   - a thread that ends after a failed call leaves its entry behind until
//     the table is full, when entries of threads that ended (tgkill finds
//     no such thread) are taken over; and thread ids are reused, by the
//     kernel once it has handed out all others: a new thread that gets the
//     id of such a thread reads that thread's last message, not "", until
//     its first call that sets one. Nothing a thread can be told by without
//     a key or thread-local storage (its id, its pthread_t, its stack) is
//     free of reuse, so the entry cannot record what would tell them apart.
constexpr std::size_t kStranded = 32;

struct Stranded {
  std::atomic<pid_t> tid{0};  // 0: free
  std::atomic<const char*> text{nullptr};
};
Stranded g_stranded[kStranded];
std::atomic<int> g_stranded_count{0};  // entries claimed: none, no gettid needed

// The calling thread's entry, or NULL.
Stranded* own_entry() {
  if (g_stranded_count.load(std::memory_order_acquire) == 0) return nullptr;
  const pid_t self = gettid();
  for (Stranded& e : g_stranded) {
    if (e.tid.load(std::memory_order_acquire) == self) return &e;
  }
  return nullptr;
}

bool has_ended(pid_t tid) {
  const int saved = errno;
  const bool ended = tgkill(getpid(), tid, 0) != 0 && errno == ESRCH;
  errno = saved;
  return ended;
}

// Keeps c as the calling thread's message in the table; nothing when every
// entry belongs to a live thread.
void strand(const char* c) {
  Stranded* own = own_entry();
  const pid_t self = gettid();
  for (int pass = 0; own == nullptr && pass < 2; ++pass) {
    for (Stranded& e : g_stranded) {
      pid_t tid = e.tid.load(std::memory_order_relaxed);
      const bool free = tid == 0;
      if ((free || (pass == 1 && has_ended(tid))) &&
          e.tid.compare_exchange_strong(tid, self, std::memory_order_acq_rel)) {
        if (free) g_stranded_count.fetch_add(1, std::memory_order_acq_rel);
        own = &e;
        break;
      }
    }
  }
  if (own != nullptr) own->text.store(c, std::memory_order_release);
}

// The calling thread's message in the table, or NULL.
const char* stranded_text() {
  const Stranded* own = own_entry();
  return own != nullptr ? own->text.load(std::memory_order_acquire) : nullptr;
}

// Gives the calling thread's entry back, if it has one.
void unstrand() {
  if (Stranded* own = own_entry()) {
    own->text.store(nullptr, std::memory_order_relaxed);
    own->tid.store(0, std::memory_order_release);
    g_stranded_count.fetch_sub(1, std::memory_order_acq_rel);
  }
}

// ---- The key ------------------------------------------------------------------

void free_buffer(void* p) {
  if (!is_constant(p)) std::free(p);
}

void make_key() { g_key_made = pthread_key_create(&g_key, free_buffer) == 0; }

// What the calling thread's key holds: its buffer, a constant, or NULL
// (none yet, or no key could be made).
void* slot() {
  pthread_once(&g_key_once, make_key);
  return g_key_made ? pthread_getspecific(g_key) : nullptr;
}

// The calling thread's buffer holding text, made now if need be; NULL when
// memory runs out.
char* buffer_with(void* held, const char* text) {
  if (held != nullptr && !is_constant(held)) return static_cast<char*>(held);
  if (!g_key_made) return nullptr;
  auto* b = static_cast<char*>(std::calloc(1, kErrSize));
  if (b == nullptr) return nullptr;
  if (pthread_setspecific(g_key, b) != 0) {
    std::free(b);
    return nullptr;
  }
  std::strncpy(b, text, kErrSize - 1);
  unstrand();
  return b;
}

}  // namespace

void set_err(const char* message) {
  if (message == nullptr) message = msg::kNone;
  void* held = slot();
  char* b = buffer_with(held, msg::kNone);
  if (b == nullptr) {
    // Keep the constant itself: in the key, which needs no memory on
    // Android nor on glibc for the first 32 keys of a process, or else in
    // the table; "" needs no entry there, since none reads as "".
    const char* c = constant_of(message);
    if (c == nullptr) return;
    if ((g_key_made && pthread_setspecific(g_key, c) == 0) || c == msg::kNone) {
      unstrand();
    } else {
      strand(c);
    }
    return;
  }
  std::size_t n = std::strlen(message);
  if (n > kErrSize - 1) n = kErrSize - 1;
  std::memcpy(b, message, n);
  b[n] = '\0';
}

const char* last_error() {
  void* held = slot();
  const char* text = held != nullptr ? static_cast<const char*>(held) : stranded_text();
  if (text == nullptr) text = msg::kNone;
  char* b = buffer_with(held, text);
  return b != nullptr ? b : text;
}

}  // namespace tarvo

extern "C" {

const char* tarvo_version(void) { return TARVO_VERSION_TEXT; }

int tarvo_abi_version(void) { return TARVO_ABI_VERSION; }

const char* tarvo_last_error(void) { return tarvo::last_error(); }

void tarvo_free(void* ptr) { std::free(ptr); }

}  // extern "C"
