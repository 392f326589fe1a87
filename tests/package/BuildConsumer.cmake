cmake_minimum_required(VERSION 3.25)
# Installs the SDK into PREFIX and builds the consumer of tests/package_consumer against it.
#
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -DSOURCE=<consumer> -DBINARY=<consumer build>
#         -DFLAGS=<extra compile and link flags> [-DREADME=<README.md>] [-DSHOP=<examples/shop>]
#         -P BuildConsumer.cmake
#
# With README, the README's host example (its first C++ block) is built the README's way too, as
# consumer_readme: its destination is read from VERNALO_README_BASE_URL when it runs, everything
# else as written (its app folder lies under $HOME, which the test sets to a folder of its own); and
# once more with the README's CMakeLists.txt (its first CMake block) around it. With SHOP, the example shop
# is built from the prefix too, into <consumer build>/shop.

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

# The first block of the README fenced as `language`, into `out`.
function(readme_block language out)
  file(READ ${README} readme)
  string(FIND "${readme}" "```${language}\n" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${README} holds no ${language} block")
  endif()
  string(LENGTH "```${language}\n" fence)
  math(EXPR begin "${begin} + ${fence}")
  string(SUBSTRING "${readme}" ${begin} -1 readme)
  string(FIND "${readme}" "\n```" end)
  string(SUBSTRING "${readme}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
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
if(DEFINED README)
  readme_block(cpp example)
  foreach(literal "\"https://collect.example.com\"" "\"/.local/share/shop\"")
    string(FIND "${example}" "${literal}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the README's example no longer holds ${literal}")
    endif()
  endforeach()
  string(REPLACE "\"https://collect.example.com\"" "std::getenv(\"VERNALO_README_BASE_URL\")"
                 example "${example}")
  file(WRITE ${BINARY}/readme/shop.cpp "${example}\n")
  run(sh -c "c++ -std=c++20 ${FLAGS} -include cstdlib '${BINARY}/readme/shop.cpp' $(pkg-config --cflags --libs VernaloSDK) -o '${BINARY}/consumer_readme'")
  # The README's CMakeLists.txt (its first CMake block), whole, around the same shop.cpp.
  readme_block(cmake lists)
  file(WRITE ${BINARY}/readme-cmake/source/CMakeLists.txt "${lists}\n")
  file(COPY ${BINARY}/readme/shop.cpp DESTINATION ${BINARY}/readme-cmake/source)
  run(${CMAKE_COMMAND} -S ${BINARY}/readme-cmake/source -B ${BINARY}/readme-cmake/build -G Ninja
      -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${FLAGS} -include cstdlib"
      "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${BINARY}/readme-cmake/build)
  if(NOT EXISTS ${BINARY}/readme-cmake/build/shop)
    message(FATAL_ERROR "the README's CMakeLists.txt built no shop")
  endif()
endif()
# The example shop, a project of its own, built from the prefix as ./run demo builds it.
if(DEFINED SHOP)
  run(${CMAKE_COMMAND} -S ${SHOP} -B ${BINARY}/shop -G Ninja -DCMAKE_BUILD_TYPE=Debug
      -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${BINARY}/shop)
endif()
message(STATUS "consumer built against ${PREFIX}")
