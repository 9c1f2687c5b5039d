# Provides the target tarvo::yyjson: the system's yyjson (>= 0.12.0), or the
# 0.12.0 release compiled into the library with hidden symbols. Either way
# the same switches turn off the parts of yyjson the library does not use,
# so that code calling them fails to compile:
#   YYJSON_DISABLE_INCR_READER   incremental reading (the reader reads whole texts)
#   YYJSON_DISABLE_UTILS         JSON Pointer, Patch and Merge Patch
#   YYJSON_DISABLE_NON_STANDARD  comments, NaN and the like (every read uses flags 0)
# Reading, writing, UTF-8 validation and the fast number conversions stay:
# the shipped object only reads (its link drops yyjson's writer, which
# nothing in it calls); the tests hold the library's own writer to yyjson's.
set(_tarvo_yyjson_min 0x000C00)  # 0.12.0, as YYJSON_VERSION_HEX spells it
set(_tarvo_yyjson_switches
  YYJSON_DISABLE_INCR_READER=1 YYJSON_DISABLE_UTILS=1 YYJSON_DISABLE_NON_STANDARD=1)

# The bundled copy comes from yyjson's release archive: named, found beside
# or inside the clone, or downloaded (TarvoYyjsonArchive.cmake says where it
# looks, in which order); its SHA-256 must match in every case.
include(${CMAKE_CURRENT_LIST_DIR}/TarvoYyjsonArchive.cmake)
set(TARVO_YYJSON_ARCHIVE "" CACHE FILEPATH
    "yyjson-0.12.0.tar.gz on disk for the bundled yyjson (default: looked for, then downloaded)")
# Where the archive is downloaded from (empty: the release on GitHub). For
# the tests, which point it at an address that refuses.
set(TARVO_YYJSON_URL "" CACHE STRING "URL of yyjson-0.12.0.tar.gz (empty: the release)")
mark_as_advanced(TARVO_YYJSON_URL)

if(TARVO_BUNDLED_YYJSON)
  include(FetchContent)
  if(FETCHCONTENT_SOURCE_DIR_TARVO_YYJSON_SRC)
    # FetchContent takes that unpacked release as it is: no archive needed.
    set(TARVO_YYJSON_BUNDLED_ARCHIVE "")
    set(_tarvo_yyjson_url ${_tarvo_yyjson_release_url})
  else()
    # The verified copy in this build tree, a local file: FetchContent then
    # only unpacks it, and never downloads or retries.
    tarvo_yyjson_archive(TARVO_YYJSON_BUNDLED_ARCHIVE
      SOURCE_DIR "${PROJECT_SOURCE_DIR}" BINARY_DIR "${PROJECT_BINARY_DIR}"
      ARCHIVE "${TARVO_YYJSON_ARCHIVE}" URL "${TARVO_YYJSON_URL}")
    set(_tarvo_yyjson_url "${TARVO_YYJSON_BUNDLED_ARCHIVE}")
  endif()
  FetchContent_Declare(tarvo_yyjson_src
    URL ${_tarvo_yyjson_url}
    URL_HASH SHA256=${_tarvo_yyjson_sha256}
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    # Sources only: no CMakeLists there, so none of yyjson's own targets.
    SOURCE_SUBDIR no-cmake-project)
  FetchContent_MakeAvailable(tarvo_yyjson_src)
  add_library(tarvo_yyjson STATIC ${tarvo_yyjson_src_SOURCE_DIR}/src/yyjson.c)
  set(_tarvo_yyjson_include ${tarvo_yyjson_src_SOURCE_DIR}/src)
  target_include_directories(tarvo_yyjson SYSTEM PUBLIC ${_tarvo_yyjson_include})
  # An empty yyjson_api gives plain external linkage, which -fvisibility=hidden
  # then keeps out of the shared object's symbol table.
  target_compile_definitions(tarvo_yyjson PUBLIC "yyjson_api=" ${_tarvo_yyjson_switches})
  target_link_libraries(tarvo_yyjson PRIVATE tarvo_lean_flags)
  set_target_properties(tarvo_yyjson PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
  set(TARVO_YYJSON_SONAME "")  # compiled in: no needed library
  set(_tarvo_yyjson_what "bundled")
else()
  find_package(yyjson CONFIG REQUIRED)
  get_target_property(_tarvo_yyjson_inc yyjson::yyjson INTERFACE_INCLUDE_DIRECTORIES)
  find_path(_tarvo_yyjson_include yyjson.h HINTS ${_tarvo_yyjson_inc} REQUIRED)
  add_library(tarvo_yyjson INTERFACE)
  target_link_libraries(tarvo_yyjson INTERFACE yyjson::yyjson)
  target_compile_definitions(tarvo_yyjson INTERFACE ${_tarvo_yyjson_switches})
  get_target_property(TARVO_YYJSON_SONAME yyjson::yyjson IMPORTED_SONAME_NONE)
  foreach(_config RELEASE RELWITHDEBINFO DEBUG "")
    if(NOT TARVO_YYJSON_SONAME)
      get_target_property(TARVO_YYJSON_SONAME yyjson::yyjson IMPORTED_SONAME_${_config})
    endif()
  endforeach()
  if(NOT TARVO_YYJSON_SONAME)
    set(TARVO_YYJSON_SONAME libyyjson.so.0)
  endif()
  set(_tarvo_yyjson_what "system")
endif()
add_library(tarvo::yyjson ALIAS tarvo_yyjson)

# The version, from the header in both cases (Debian's package ships no
# CMake version file).
file(STRINGS "${_tarvo_yyjson_include}/yyjson.h" _tarvo_yyjson_hex
     REGEX "^#define[ \t]+YYJSON_VERSION_HEX[ \t]+0x[0-9A-Fa-f]+")
string(REGEX MATCH "0x[0-9A-Fa-f]+" _tarvo_yyjson_hex "${_tarvo_yyjson_hex}")
if(NOT _tarvo_yyjson_hex)
  message(FATAL_ERROR "cannot read YYJSON_VERSION_HEX from ${_tarvo_yyjson_include}/yyjson.h")
endif()
math(EXPR _tarvo_yyjson_num "${_tarvo_yyjson_hex}")
math(EXPR _tarvo_yyjson_want "${_tarvo_yyjson_min}")
if(_tarvo_yyjson_num LESS _tarvo_yyjson_want)
  message(FATAL_ERROR "yyjson ${_tarvo_yyjson_hex} found in ${_tarvo_yyjson_include} "
          "is older than 0.12.0 (0x000C00). Install libyyjson-dev 0.12 "
          "(scripts/install-deps.sh) or configure with -DTARVO_BUNDLED_YYJSON=ON.")
endif()
set(TARVO_YYJSON_SOURCE "${_tarvo_yyjson_what} ${_tarvo_yyjson_hex}")
