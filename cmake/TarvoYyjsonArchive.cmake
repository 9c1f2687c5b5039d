# yyjson's 0.12.0 release archive for the bundled yyjson: found on disk or
# downloaded, and checked against its pinned SHA-256 wherever it comes from.
#
#   tarvo_yyjson_archive(<var> SOURCE_DIR <clone> BINARY_DIR <tree>
#                        [ARCHIVE <file>] [URL <url>])
#
# takes the first of
#   1. ARCHIVE (the cache variable TARVO_YYJSON_ARCHIVE), else the environment
#      variable TARVO_YYJSON_ARCHIVE: a file named there must be the archive,
#      and nothing else is looked at;
#   2. <clone>/third_party/yyjson-0.12.0.tar.gz (git ignores third_party/);
#   3. <clone>/../shared/third_party/yyjson-0.12.0.tar.gz, beside the clone;
#   4. <tree>/third_party/yyjson-0.12.0.tar.gz, what an earlier run kept;
#   5. one download from URL (default: the release on GitHub), given up
#      after 30 s, or 10 s without data,
# and sets <var> to its copy in <tree>/third_party/, so that the build no
# longer depends on where the archive was found (a later configure, which
# `cmake --build` may start without the environment variable, finds it
# there). An archive of another hash, a named file that is not there, or no
# archive and no download stop with one line that says what to do.
#
# Run on its own, it does the same before any build (scripts/test.sh) and
# writes the copy's path to RESULT:
#   cmake -DTARVO_BINARY_DIR=<tree> -DTARVO_RESULT=<file>
#         [-DTARVO_YYJSON_ARCHIVE=<file>] [-DTARVO_YYJSON_URL=<url>]
#         -P cmake/TarvoYyjsonArchive.cmake
cmake_policy(VERSION 3.25)  # also when run on its own (include() scopes it)
set(_tarvo_yyjson_archive_name yyjson-0.12.0.tar.gz)
set(_tarvo_yyjson_sha256 b16246f617b2a136c78d73e5e2647c6f1de1313e46678062985bdcf1f40bb75d)
set(_tarvo_yyjson_release_url https://github.com/ibireme/yyjson/archive/refs/tags/0.12.0.tar.gz)

# Every message below is one line: it starts with a space, which keeps CMake
# from wrapping it.

# _tarvo_yyjson_verify(FILE WHERE): stops unless FILE holds the archive;
# WHERE says who named it.
function(_tarvo_yyjson_verify file where)
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL _tarvo_yyjson_sha256)
    message(FATAL_ERROR " ${where}${file} is not yyjson 0.12.0's release archive: its "
            "SHA-256 is ${actual}, expected ${_tarvo_yyjson_sha256} (replace or remove it)")
  endif()
endfunction()

function(tarvo_yyjson_archive out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR;BINARY_DIR;ARCHIVE;URL" "")
  set(name ${_tarvo_yyjson_archive_name})
  set(inside "${arg_SOURCE_DIR}/third_party")
  get_filename_component(beside "${arg_SOURCE_DIR}/../shared/third_party" ABSOLUTE)
  set(kept_dir "${arg_BINARY_DIR}/third_party")
  set(kept "${kept_dir}/${name}")

  # 1. A file named by the variable, and only that.
  set(found "")
  set(where "")
  if(NOT "${arg_ARCHIVE}" STREQUAL "")
    set(found "${arg_ARCHIVE}")
    set(where "TARVO_YYJSON_ARCHIVE: ")
  elseif(NOT "$ENV{TARVO_YYJSON_ARCHIVE}" STREQUAL "")
    set(found "$ENV{TARVO_YYJSON_ARCHIVE}")
    set(where "TARVO_YYJSON_ARCHIVE (environment): ")
  endif()
  if(NOT found STREQUAL "")
    if(NOT IS_ABSOLUTE "${found}")
      message(FATAL_ERROR " ${where}${found} is not an absolute path")
    elseif(NOT EXISTS "${found}" OR IS_DIRECTORY "${found}")
      message(FATAL_ERROR " ${where}${found} is not a file: name yyjson 0.12.0's release "
              "archive (${name}) there, or leave it empty")
    endif()
  else()
    # 2.-4. The folders, nearest first.
    foreach(candidate IN ITEMS "${inside}/${name}" "${beside}/${name}" "${kept}")
      if(EXISTS "${candidate}")
        set(found "${candidate}")
        break()
      endif()
    endforeach()
  endif()

  file(MAKE_DIRECTORY "${kept_dir}")
  if(NOT found STREQUAL "")
    _tarvo_yyjson_verify("${found}" "${where}")
    message(STATUS "yyjson 0.12.0: ${found}")
    set(have "")
    if(NOT found STREQUAL kept AND EXISTS "${kept}")
      file(SHA256 "${kept}" have)
    endif()
    if(NOT found STREQUAL kept AND NOT have STREQUAL _tarvo_yyjson_sha256)
      # Copied beside, then renamed: a run stopped halfway leaves no torn copy.
      file(COPY_FILE "${found}" "${kept}.part" RESULT failed)
      if(failed)
        message(FATAL_ERROR " cannot copy ${found} to ${kept}.part: ${failed}")
      endif()
      file(RENAME "${kept}.part" "${kept}")
    endif()
  else()
    # 5. One try with short limits, so that a machine without a route to the
    # host learns it at once (FetchContent's own download retries for 90 s).
    set(url "${arg_URL}")
    if(url STREQUAL "")
      set(url ${_tarvo_yyjson_release_url})
    endif()
    message(STATUS "yyjson 0.12.0: none on disk, downloading ${url}")
    file(DOWNLOAD "${url}" "${kept}.part" TIMEOUT 30 INACTIVITY_TIMEOUT 10 STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      list(GET status 1 reason)
      string(REPLACE "\"" "" reason "${reason}")
      file(REMOVE "${kept}.part")
      message(FATAL_ERROR " yyjson 0.12.0 for the bundled build: no ${name} on disk, and "
              "downloading ${url} failed (${reason}). Put ${name} in ${inside}/ or "
              "${beside}/, or name it with TARVO_YYJSON_ARCHIVE (a CMake or "
              "environment variable).")
    endif()
    file(SHA256 "${kept}.part" actual)
    if(NOT actual STREQUAL _tarvo_yyjson_sha256)
      file(REMOVE "${kept}.part")
      message(FATAL_ERROR " the download from ${url} is not yyjson 0.12.0's release "
              "archive: its SHA-256 is ${actual}, expected ${_tarvo_yyjson_sha256}")
    endif()
    file(RENAME "${kept}.part" "${kept}")
  endif()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT TARVO_BINARY_DIR OR NOT TARVO_RESULT)
    message(FATAL_ERROR " usage: cmake -DTARVO_BINARY_DIR=<dir> -DTARVO_RESULT=<file> "
            "[-DTARVO_YYJSON_ARCHIVE=<file>] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  get_filename_component(_tarvo_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  tarvo_yyjson_archive(_tarvo_archive SOURCE_DIR "${_tarvo_source_dir}"
    BINARY_DIR "${TARVO_BINARY_DIR}" ARCHIVE "${TARVO_YYJSON_ARCHIVE}" URL "${TARVO_YYJSON_URL}")
  file(WRITE "${TARVO_RESULT}" "${_tarvo_archive}\n")
endif()
