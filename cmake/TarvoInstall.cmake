# Installs the header, the shared object, a CMake package (tarvo::tarvo) and
# a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS tarvo EXPORT tarvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/tarvo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tarvoTargets NAMESPACE tarvo::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvo)
configure_package_config_file(cmake/tarvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarvoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarvoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarvoConfig.cmake
  ${PROJECT_BINARY_DIR}/tarvoConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tarvo)
# Relocatable: the prefix is found from where the .pc file itself lies.
file(RELATIVE_PATH TARVO_PC_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
     "${CMAKE_INSTALL_PREFIX}")
configure_file(cmake/tarvo.pc.in ${PROJECT_BINARY_DIR}/tarvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
