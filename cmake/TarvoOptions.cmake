# Compiler settings shared by every target of the project.
add_library(tarvo_flags INTERFACE)
target_compile_options(tarvo_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${TARVO_WARNINGS_AS_ERRORS}>:-Werror>)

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

if(NOT TARVO_DEFAULT_HUB_BASE MATCHES "^https://[^\"\\\\/ ]+$")
  message(FATAL_ERROR "TARVO_DEFAULT_HUB_BASE must be an https:// origin without "
          "a path or trailing slash, got '${TARVO_DEFAULT_HUB_BASE}'")
endif()
