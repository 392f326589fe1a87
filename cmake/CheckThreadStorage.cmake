cmake_minimum_required(VERSION 3.25)
# The shared library loads with dlopen: it asks for no static thread-local storage (no
# initial-exec access, which the loader marks with the STATIC_TLS flag and refuses with "cannot
# allocate memory in static TLS block" once the process's spare room is used up), and its
# thread-local storage stays small (larger per-thread state lives on the heap, see
# src/platform/foundation/ThreadState.hpp).
#
#   cmake -DREADELF=<readelf> -DLIBRARY=<libVernaloSDK.so> -DLIMIT=<bytes> -P CheckThreadStorage.cmake

foreach(required READELF LIBRARY LIMIT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "usage: cmake -DREADELF=<readelf> -DLIBRARY=<library> -DLIMIT=<bytes> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

# What `readelf <option> -W` prints about the library.
function(read_library option out)
  execute_process(COMMAND ${READELF} ${option} -W ${LIBRARY} OUTPUT_VARIABLE text
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} ${option} ${LIBRARY} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_library(-d dynamic)
if(dynamic MATCHES "\\(FLAGS\\)[^\n]*STATIC_TLS")
  message(FATAL_ERROR "${LIBRARY} is marked STATIC_TLS: some thread_local is accessed initial-exec")
endif()

read_library(-l segments)
# "  TLS  <offset> <virtual> <physical> <file size> <memory size> <flags> <align>"
if(segments MATCHES "\n *TLS +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x([0-9a-f]+)")
  math(EXPR bytes "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
  if(bytes GREATER LIMIT)
    message(FATAL_ERROR "${LIBRARY}'s thread-local storage is ${bytes} bytes, above ${LIMIT}")
  endif()
  message(STATUS "thread-local storage: ${bytes} bytes (at most ${LIMIT}), no STATIC_TLS")
else()
  message(STATUS "no thread-local storage, no STATIC_TLS")
endif()
