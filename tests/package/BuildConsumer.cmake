cmake_minimum_required(VERSION 3.25)
# Installs the SDK into PREFIX and builds the consumer of tests/package/consumer against it.
#
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -DSOURCE=<consumer> -DBINARY=<consumer build>
#         -DFLAGS=<extra compile and link flags> -P BuildConsumer.cmake

foreach(required BUILD PREFIX SOURCE BINARY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is required")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${BINARY})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
foreach(expected include/vernalo/Vernalo.hpp lib/libVernaloSDK.so
        lib/cmake/VernaloSDK/VernaloSDKConfig.cmake lib/pkgconfig/VernaloSDK.pc)
  if(NOT EXISTS ${PREFIX}/${expected})
    message(FATAL_ERROR "the install lacks ${expected}")
  endif()
endforeach()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${BINARY})
# The README's way: one compiler line with the flags pkg-config gives, and nothing else (no
# LD_LIBRARY_PATH when it runs).
run(sh -c "c++ -std=c++20 ${FLAGS} '${SOURCE}/Consumer.cpp' $(pkg-config --cflags --libs VernaloSDK) -o '${BINARY}/consumer_plain'")
message(STATUS "consumer built against ${PREFIX}")
