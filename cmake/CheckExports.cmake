cmake_minimum_required(VERSION 3.25)
# The dynamic symbols of the shared library are the public API and nothing else.
#
#   cmake -DNM=<nm> -DLIBRARY=<libVernaloSDK.so> -DHEADERS=<include/vernalo> -P CheckExports.cmake
#
# A defined dynamic symbol passes when (past a "vtable for", "typeinfo for" … prefix) it is a member
# of vernalo:: or of the platform's vernalo::platform:: whose first name the public headers mark
# VERNALO_EXPORT, and every vernalo:: name in it (parameter types included) is one the public
# headers define. Anything else fails the check: standard-library or third-party instantiations,
# vernalo::json::, vernalo::platform::detail::, internal classes. Prints one line per offending symbol, then the count.

foreach(required NM LIBRARY HEADERS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<library> -DHEADERS=<public headers> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

# Names the public headers export, and every type they define.
set(exported "")
set(defined "")
file(GLOB_RECURSE headers "${HEADERS}/*.hpp")
foreach(header IN LISTS headers)
  file(READ "${header}" content)
  string(REGEX MATCHALL "(class|struct) VERNALO_EXPORT [A-Za-z_][A-Za-z0-9_]*" found "${content}")
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".* " "" name "${match}")
    list(APPEND exported ${name})
  endforeach()
  string(REGEX MATCHALL "\nVERNALO_EXPORT [^;(]*[ *&][A-Za-z_][A-Za-z0-9_]*\\(" found "${content}")
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${match}")
    list(APPEND exported ${name})
  endforeach()
  string(REGEX MATCHALL "(class|struct|enum class) (VERNALO_EXPORT )?[A-Za-z_][A-Za-z0-9_]*( final)?( :[^{;]*)? {"
         found "${content}")
  foreach(match IN LISTS found)
    string(REGEX REPLACE "^(class|struct|enum class) (VERNALO_EXPORT )?([A-Za-z_][A-Za-z0-9_]*).*" "\\3" name
                         "${match}")
    list(APPEND defined ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES exported)
list(APPEND defined ${exported})
list(REMOVE_DUPLICATES defined)
if(NOT exported)
  message(FATAL_ERROR "no VERNALO_EXPORT declarations under ${HEADERS}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only -C "${LIBRARY}" OUTPUT_VARIABLE listing
                ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${error}")
endif()
# One list element per line; brackets ("[abi:cxx11]") and semicolons would disturb CMake lists.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(offences "")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^(vtable for |typeinfo for |typeinfo name for |VTT for |non-virtual thunk to |virtual thunk to |guard variable for )" ""
                       name "${symbol}")
  set(why "")
  if(NOT name MATCHES "^vernalo::(platform::)?([A-Za-z_][A-Za-z0-9_]*)")
    set(why "not in vernalo::")
  elseif(NOT CMAKE_MATCH_2 IN_LIST exported)
    set(why "vernalo::${CMAKE_MATCH_1}${CMAKE_MATCH_2} is not exported by the public headers")
  else()
    string(REGEX MATCHALL "vernalo::(catalogue::|platform::)?[A-Za-z_][A-Za-z0-9_]*" mentioned
           "${symbol}")
    foreach(mention IN LISTS mentioned)
      string(REGEX REPLACE ".*::" "" mentionedName "${mention}")
      if(NOT mentionedName IN_LIST defined)
        set(why "names ${mention}, which the public headers do not define")
        break()
      endif()
    endforeach()
    if(symbol MATCHES "nlohmann")
      set(why "names the JSON library")
    endif()
  endif()
  if(why)
    list(APPEND offences "${symbol}  <- ${why}")
  endif()
endforeach()

if(offences)
  list(LENGTH offences bad)
  foreach(offence IN LISTS offences)
    message("${offence}")
  endforeach()
  message(FATAL_ERROR "${bad} of ${count} exported symbols are not public API")
endif()
message(STATUS "${count} exported symbols, all public API")
