// The exported frame: versions, the per-thread error channel, release.
#include <cstdlib>
#include <cstring>

#include "internal.h"

#ifndef TARVO_VERSION_TEXT
#error "TARVO_VERSION_TEXT must be set by the build (the project's version)"
#endif

namespace tarvo {

// Constant-initialised (zero-filled), so no TLS initialiser runs.
thread_local char g_last_err[kErrSize];

void set_err(const char* msg) {
  std::size_t n = msg != nullptr ? std::strlen(msg) : 0;
  if (n > kErrSize - 1) n = kErrSize - 1;
  std::memcpy(g_last_err, msg != nullptr ? msg : "", n);
  g_last_err[n] = '\0';
}

}  // namespace tarvo

extern "C" {

const char* tarvo_version(void) { return TARVO_VERSION_TEXT; }

int tarvo_abi_version(void) { return TARVO_ABI_VERSION; }

const char* tarvo_last_error(void) { return tarvo::g_last_err; }

void tarvo_free(void* ptr) { std::free(ptr); }

}  // extern "C"
