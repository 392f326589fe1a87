# `cmake --install`: the public headers, libVernaloSDK.so, the CMake package VernaloSDK
# (lib/cmake/VernaloSDK) and the pkg-config file (lib/pkgconfig/VernaloSDK.pc).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VERNALO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VernaloSDK)

install(TARGETS VernaloSDK EXPORT VernaloSDKTargets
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
install(FILES ${CMAKE_BINARY_DIR}/VernaloSDK.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
