// The exported frame: versions, the per-thread error channel, release.
#include <pthread.h>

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
  return b;
}

}  // namespace

void set_err(const char* message) {
  if (message == nullptr) message = msg::kNone;
  void* held = slot();
  char* b = buffer_with(held, msg::kNone);
  if (b == nullptr) {
    // Keep the constant itself. Setting a key allocates nothing on Android,
    // nor on glibc for the first 32 keys of a process.
    const char* c = constant_of(message);
    if (g_key_made && c != nullptr) (void)pthread_setspecific(g_key, c);
    return;
  }
  std::size_t n = std::strlen(message);
  if (n > kErrSize - 1) n = kErrSize - 1;
  std::memcpy(b, message, n);
  b[n] = '\0';
}

const char* last_error() {
  void* held = slot();
  const char* text = held != nullptr ? static_cast<const char*>(held) : msg::kNone;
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
