# Compiler and linker flags: warnings for every target of the project
# (tarvo_flags), and what the shipped objects are built and linked with
# (tarvo_lean_flags, TARVO_SO_LINK_FLAGS).
add_library(tarvo_flags INTERFACE)
target_compile_options(tarvo_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${TARVO_WARNINGS_AS_ERRORS}>:-Werror>)

# Every function and datum in a section of its own, so that the linker's
# --gc-sections drops what nothing calls (yyjson's file functions, say).
add_library(tarvo_lean_flags INTERFACE)
target_compile_options(tarvo_lean_flags INTERFACE -ffunction-sections -fdata-sections)
# AArch64 atomics compiled inline. Outlined (GCC's and clang's default),
# they call libgcc's helpers, whose object tests for LSE in a constructor
# (init_have_lse_atomics): code the shipped objects would run at load.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  target_compile_options(tarvo_lean_flags INTERFACE -mno-outline-atomics)
endif()

# Linking the shipped shared objects: every reference bound at load, unused
# sections dropped, every LOAD segment aligned to 16 KB pages, which Android
# requires of 64-bit apps (and which works with 4 KB pages too), and a build
# id by which the release's separate debug files are named. Never unmapped
# (nodelete, a flag for the loader, not code): a thread that used the
# library may end after the last dlclose, and its message buffer's
# destructor, the library's own code, must still be there.
set(TARVO_SO_LINK_FLAGS -Wl,-z,now -Wl,--gc-sections -Wl,-z,max-page-size=16384
    -Wl,-z,noexecstack -Wl,-z,nodelete -Wl,--build-id=sha1)

if(TARVO_EMULATED_TLS)
  # Android before API 29 has no ELF TLS: thread_local goes through
  # __emutls_get_address, as the NDK compiles it for API 28.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVO_EMULATED_TLS needs clang (-femulated-tls)")
  endif()
  add_compile_options(-femulated-tls)
endif()

if(TARVO_SANITIZE)
  set(_tarvo_san -fsanitize=${TARVO_SANITIZE} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
  add_compile_options(${_tarvo_san})
  add_link_options(${_tarvo_san})
endif()

if(TARVO_BUILD_FUZZERS)
  # Coverage feedback for the library's code too, not only the harnesses.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
