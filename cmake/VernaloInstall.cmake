# `cmake --install`: the public headers, libVernaloSDK.so, the CMake package VernaloSDK
# (lib/cmake/VernaloSDK: targets VernaloSDK::VernaloSDK and VernaloSDK::Platform) and the pkg-config
# files (lib/pkgconfig/VernaloSDK.pc and VernaloSDKPlatform.pc).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VERNALO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VernaloSDK)

# The platform's host-facing API (include/vernalo/platform/): the same library, headers that need
# C++23 (std::expected, std::move_only_function).
add_library(VernaloSDKPlatform INTERFACE)
target_link_libraries(VernaloSDKPlatform INTERFACE VernaloSDK)
target_compile_features(VernaloSDKPlatform INTERFACE cxx_std_23)
set_target_properties(VernaloSDKPlatform PROPERTIES EXPORT_NAME Platform)
add_library(VernaloSDK::Platform ALIAS VernaloSDKPlatform)

install(TARGETS VernaloSDK VernaloSDKPlatform EXPORT VernaloSDKTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vernalo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
install(EXPORT VernaloSDKTargets NAMESPACE VernaloSDK:: DESTINATION ${VERNALO_PACKAGE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VernaloSDKConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VernaloSDKConfig.cmake
                              INSTALL_DESTINATION ${VERNALO_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VernaloSDKConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VernaloSDKConfig.cmake
              ${CMAKE_BINARY_DIR}/VernaloSDKConfigVersion.cmake
        DESTINATION ${VERNALO_PACKAGE_DIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/VernaloSDK.pc.in ${CMAKE_BINARY_DIR}/VernaloSDK.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/VernaloSDKPlatform.pc.in ${CMAKE_BINARY_DIR}/VernaloSDKPlatform.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/VernaloSDK.pc ${CMAKE_BINARY_DIR}/VernaloSDKPlatform.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
