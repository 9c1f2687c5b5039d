// The shipped object opened at run time, as the app's dynamic linker opens
// it, and its 15 functions resolved by version: for the test programs that
// load and unload it themselves.
#ifndef TARVO_TESTS_SO_API_H
#define TARVO_TESTS_SO_API_H

#include <dlfcn.h>

#include <cstdio>

#include "tarvo.h"

namespace so_api {

// The exported functions, each named without its "tarvo_".
// clang-format off
#define TARVO_SO_FUNCTIONS(X)                                                              \
  X(version) X(abi_version) X(last_error) X(free) X(create) X(destroy) X(validate_kind)    \
  X(build_mine_url) X(build_wish_request_json) X(load_mine_json) X(is_wished)              \
  X(apply_local_toggle) X(count) X(export_json) X(selftest)
// clang-format on

struct Api {
  void* lib = nullptr;
#define TARVO_SO_MEMBER(f) decltype(&tarvo_##f) f = nullptr;
  TARVO_SO_FUNCTIONS(TARVO_SO_MEMBER)
#undef TARVO_SO_MEMBER
};

// Opens the object at path and resolves every function under TARVO_1.0;
// false when either fails, told on stderr after who.
inline bool open(const char* path, const char* who, Api* api) {
  api->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (api->lib == nullptr) {
    std::fprintf(stderr, "%s: %s\n", who, dlerror());
    return false;
  }
  bool all = true;
  auto resolve = [&](auto* fn, const char* name) {
    *reinterpret_cast<void**>(fn) = dlvsym(api->lib, name, "TARVO_1.0");
    if (*reinterpret_cast<void**>(fn) != nullptr) return;
    std::fprintf(stderr, "%s: no %s\n", who, name);
    all = false;
  };
#define TARVO_SO_RESOLVE(f) resolve(&api->f, "tarvo_" #f);
  TARVO_SO_FUNCTIONS(TARVO_SO_RESOLVE)
#undef TARVO_SO_RESOLVE
  return all;
}

// Closes what open opened; false when dlclose fails.
inline bool close(Api* api) { return dlclose(api->lib) == 0; }

}  // namespace so_api

#endif  // TARVO_TESTS_SO_API_H
