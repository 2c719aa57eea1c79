# What `cmake --install` puts under the prefix: the archive, the library's shared objects (media
# codec, call media engine, phone numbers, Unicode text), the public headers, the CMake package
# (find_package(Quorvane) → quorvane::quorvane) and quorvane.pc for pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
install(TARGETS quorvane qor_deps EXPORT QuorvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The media codec, the call media engine, the phone numbers and the Unicode text go next to the
# archive; nothing links them, so they have no unversioned name.
install(TARGETS quorvane_codec quorvane_video quorvane_rtc quorvane_phone quorvane_text LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(DIRECTORY include/quorvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QuorvaneTargets NAMESPACE quorvane:: DESTINATION ${QOR_CMAKE_DIR})

configure_package_config_file(cmake/QuorvaneConfig.cmake.in ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
  INSTALL_DESTINATION ${QOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
  cmake/QuorvaneDependencies.cmake DESTINATION ${QOR_CMAKE_DIR})

# quorvane.pc finds its prefix from its own folder, so the installed tree can be moved.
file(RELATIVE_PATH QOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QOR_PC_TO_PREFIX "${QOR_PC_TO_PREFIX}")
# The archive's own link line: the libraries it calls directly (shared system libraries bring
# their own dependencies, so their private libraries are not repeated here).
set(QOR_PC_PRIVATE_LIBS -lssl -lcrypto -lsqlite3 ${QOR_PC_LDFLAGS} -pthread)
foreach(lib IN LISTS CMAKE_DL_LIBS)
  list(APPEND QOR_PC_PRIVATE_LIBS -l${lib})
endforeach()
list(REMOVE_DUPLICATES QOR_PC_PRIVATE_LIBS)
list(JOIN QOR_PC_PRIVATE_LIBS " " QOR_PC_PRIVATE_LIBS)
configure_file(cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
