# Installing libkova: the header, the libraries with their soname, kova.pc for pkg-config
# and a CMake package (find_package(kova) gives kova::kova), and the API reference.
set(KOVA_LIB_TARGETS)
if(KOVA_SHARED)
  list(APPEND KOVA_LIB_TARGETS kova_shared)
endif()
if(KOVA_STATIC)
  list(APPEND KOVA_LIB_TARGETS kova_static)
  if(NOT KOVA_SHARED)
    set_target_properties(kova_static PROPERTIES EXPORT_NAME kova)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/kova.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${KOVA_LIB_TARGETS} EXPORT kovaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kovaTargets NAMESPACE kova:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kovaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kovaConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kovaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kovaConfig.cmake ${CMAKE_BINARY_DIR}/kovaConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova)

# pkg-config's paths: the prefix is the one installed into (cmake --install --prefix too),
# written when the file is installed.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KOVA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KOVA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KOVA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KOVA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KOVA_PC_PREFIX "%PREFIX%")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kova.pc.in ${CMAKE_BINARY_DIR}/kova.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_BINARY_DIR}/kova.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/kova.pc\" \"\${pc}\")")
install(FILES ${CMAKE_BINARY_DIR}/kova.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/docs/API.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
