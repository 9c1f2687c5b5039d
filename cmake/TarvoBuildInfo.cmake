# What the release packaging (scripts/package_android.py) needs to know
# about a build, written by the build itself as tarvo-build.json, so that
# the script reads one small JSON file instead of CMake's cache. Paths of
# built files are relative to the file's own folder; null means that this
# build has no such thing (the script says what to pass or turn on).

# The ABI, API level and the NDK's major version of an NDK build; empty
# elsewhere.
set(TARVO_ANDROID_ABI "")
set(TARVO_ANDROID_API "")
set(TARVO_NDK_MAJOR "")
if(ANDROID)
  if(ANDROID_ABI)
    set(TARVO_ANDROID_ABI ${ANDROID_ABI})
  else()
    set(TARVO_ANDROID_ABI ${CMAKE_ANDROID_ARCH_ABI})
  endif()
  if(ANDROID_PLATFORM_LEVEL)  # the NDK's own toolchain file
    set(TARVO_ANDROID_API ${ANDROID_PLATFORM_LEVEL})
  else()  # CMake's Android support
    set(TARVO_ANDROID_API ${CMAKE_SYSTEM_VERSION})
  endif()
  if(ANDROID_NDK_MAJOR)
    set(TARVO_NDK_MAJOR ${ANDROID_NDK_MAJOR})
  elseif(CMAKE_ANDROID_NDK_VERSION)
    string(REGEX MATCH "^[0-9]+" TARVO_NDK_MAJOR "${CMAKE_ANDROID_NDK_VERSION}")
  else()
    # source.properties: "Pkg.Revision = 27.0.12077973"
    foreach(_tarvo_ndk "${ANDROID_NDK}" "${CMAKE_ANDROID_NDK}")
      if(NOT TARVO_NDK_MAJOR AND EXISTS "${_tarvo_ndk}/source.properties")
        file(STRINGS "${_tarvo_ndk}/source.properties" _tarvo_rev REGEX "^Pkg\\.Revision")
        string(REGEX MATCH "[0-9]+" TARVO_NDK_MAJOR "${_tarvo_rev}")
      endif()
    endforeach()
  endif()
endif()

# A JSON value: null for an empty value, the number itself, or a string.
function(_tarvo_json out value)
  if(value STREQUAL "")
    set(${out} null PARENT_SCOPE)
  elseif(value MATCHES "^[0-9]+$")
    set(${out} ${value} PARENT_SCOPE)
  else()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
  endif()
endfunction()

# tarvo_build_info(DIR <dir> CLIENT <target> [JNI <target>]): writes
# <dir>/tarvo-build.json for the client and glue those targets build.
function(tarvo_build_info)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIR;CLIENT;JNI" "")
  set(_file ${arg_DIR}/tarvo-build.json)
  # Built files, relative to the file's folder: no character of the build
  # tree's own path needs escaping then.
  set(_client "\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${arg_CLIENT}>,${arg_DIR}>\"")
  set(_jni null)
  if(arg_JNI)
    set(_jni "\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${arg_JNI}>,${arg_DIR}>\"")
  endif()
  set(_jar "")
  set(_javadoc_cp "")
  if(TARVO_JAVA_JAR)
    file(RELATIVE_PATH _jar ${arg_DIR} ${TARVO_JAVA_JAR})
    # The annotations jar is built with the Java API (it need not exist
    # yet); Android's framework jar is there or not.
    set(_javadoc_paths ${TARVO_ANNOTATIONS_JAR})
    if(EXISTS "${TARVO_ANDROID_JAR}")
      list(APPEND _javadoc_paths ${TARVO_ANDROID_JAR})
    endif()
    foreach(_cp ${_javadoc_paths})
      _tarvo_json(_cp "${_cp}")
      list(APPEND _javadoc_cp "${_cp}")
    endforeach()
  endif()
  list(JOIN _javadoc_cp ", " _javadoc_cp)
  foreach(_v version:PROJECT_VERSION source_dir:PROJECT_SOURCE_DIR system:CMAKE_SYSTEM_NAME
             processor:CMAKE_SYSTEM_PROCESSOR android_abi:TARVO_ANDROID_ABI
             android_api:TARVO_ANDROID_API ndk_major:TARVO_NDK_MAJOR objcopy:CMAKE_OBJCOPY)
    string(REPLACE ":" ";" _v "${_v}")
    list(GET _v 0 _key)
    list(GET _v 1 _var)
    _tarvo_json(_${_key} "${${_var}}")
  endforeach()
  _tarvo_json(_jar "${_jar}")
  file(GENERATE OUTPUT ${_file} CONTENT "{
  \"format\": 1,
  \"version\": ${_version},
  \"source_dir\": ${_source_dir},
  \"system\": ${_system},
  \"processor\": ${_processor},
  \"android_abi\": ${_android_abi},
  \"android_api\": ${_android_api},
  \"ndk_major\": ${_ndk_major},
  \"client\": ${_client},
  \"jni\": ${_jni},
  \"classes_jar\": ${_jar},
  \"javadoc_classpath\": [${_javadoc_cp}],
  \"objcopy\": ${_objcopy}
}
")
endfunction()
