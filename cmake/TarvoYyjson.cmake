# Provides the target tarvo::yyjson: the system's yyjson (>= 0.12.0), or the
# 0.12.0 release compiled into the library with hidden symbols.
set(_tarvo_yyjson_min 0x000C00)  # 0.12.0, as YYJSON_VERSION_HEX spells it

if(TARVO_BUNDLED_YYJSON)
  include(FetchContent)
  FetchContent_Declare(tarvo_yyjson_src
    URL https://github.com/ibireme/yyjson/archive/refs/tags/0.12.0.tar.gz
    URL_HASH SHA256=b16246f617b2a136c78d73e5e2647c6f1de1313e46678062985bdcf1f40bb75d
    DOWNLOAD_EXTRACT_TIMESTAMP ON)
  FetchContent_GetProperties(tarvo_yyjson_src)
  if(NOT tarvo_yyjson_src_POPULATED)
    FetchContent_Populate(tarvo_yyjson_src)  # sources only, no yyjson targets
  endif()
  add_library(tarvo_yyjson STATIC ${tarvo_yyjson_src_SOURCE_DIR}/src/yyjson.c)
  target_include_directories(tarvo_yyjson SYSTEM PUBLIC ${tarvo_yyjson_src_SOURCE_DIR}/src)
  # An empty yyjson_api gives plain external linkage, which -fvisibility=hidden
  # then keeps out of the shared object's symbol table.
  target_compile_definitions(tarvo_yyjson PUBLIC "yyjson_api=")
  set_target_properties(tarvo_yyjson PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
  add_library(tarvo::yyjson ALIAS tarvo_yyjson)
  set(TARVO_YYJSON_SOURCE "bundled 0.12.0")
  return()
endif()

find_package(yyjson CONFIG REQUIRED)
get_target_property(_tarvo_yyjson_inc yyjson::yyjson INTERFACE_INCLUDE_DIRECTORIES)
find_path(TARVO_YYJSON_INCLUDE_DIR yyjson.h HINTS ${_tarvo_yyjson_inc} REQUIRED)
file(STRINGS "${TARVO_YYJSON_INCLUDE_DIR}/yyjson.h" _tarvo_yyjson_hex
     REGEX "^#define[ \t]+YYJSON_VERSION_HEX[ \t]+0x[0-9A-Fa-f]+")
string(REGEX MATCH "0x[0-9A-Fa-f]+" _tarvo_yyjson_hex "${_tarvo_yyjson_hex}")
if(NOT _tarvo_yyjson_hex)
  message(FATAL_ERROR "cannot read YYJSON_VERSION_HEX from "
          "${TARVO_YYJSON_INCLUDE_DIR}/yyjson.h")
endif()
math(EXPR _tarvo_yyjson_num "${_tarvo_yyjson_hex}")
math(EXPR _tarvo_yyjson_want "${_tarvo_yyjson_min}")
if(_tarvo_yyjson_num LESS _tarvo_yyjson_want)
  message(FATAL_ERROR "yyjson ${_tarvo_yyjson_hex} found in ${TARVO_YYJSON_INCLUDE_DIR} "
          "is older than 0.12.0 (0x000C00). Install libyyjson-dev 0.12 "
          "(scripts/install-deps.sh) or configure with -DTARVO_BUNDLED_YYJSON=ON.")
endif()
add_library(tarvo_yyjson INTERFACE)
target_link_libraries(tarvo_yyjson INTERFACE yyjson::yyjson)
add_library(tarvo::yyjson ALIAS tarvo_yyjson)
set(TARVO_YYJSON_SOURCE "system ${_tarvo_yyjson_hex}")
