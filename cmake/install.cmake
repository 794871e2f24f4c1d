# Installs the osc library as a CMake package (vantrel::osc) and a pkg-config
# module (vantrel-osc), static or shared as it was built, with its public
# headers under include/vantrel/osc; and the manual page when the command is
# built. The executable installs itself from cmd/vantrel.
include(CMakePackageConfigHelpers)

set(VANTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)

install(TARGETS osc EXPORT vantrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel
        FILE_SET generated_headers DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantrel)
install(EXPORT vantrelTargets NAMESPACE vantrel:: DESTINATION ${VANTREL_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vantrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vantrelConfig.cmake INSTALL_DESTINATION ${VANTREL_CMAKE_DIR})
# Before 1.0 a new minor version may change the records, so only the same
# minor version is taken as compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantrelConfig.cmake ${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
        DESTINATION ${VANTREL_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so the same file serves
# a staging prefix, /usr/local and the Debian package.
file(RELATIVE_PATH VANTREL_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VANTREL_PC_TO_PREFIX "${VANTREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantrel-osc.pc.in ${PROJECT_BINARY_DIR}/vantrel-osc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantrel-osc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(VANTREL_LIBRARY_ONLY)
  return()
endif()

# Manual pages are installed compressed, as man-db and Debian expect; -n
# keeps the time stamp out, so the same page gives the same bytes.
set(VANTREL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/vantrel.1)
find_program(VANTREL_GZIP gzip)
if(VANTREL_GZIP)
  set(VANTREL_MAN_PAGE ${PROJECT_BINARY_DIR}/vantrel.1.gz)
  add_custom_command(OUTPUT ${VANTREL_MAN_PAGE} COMMAND ${VANTREL_GZIP} -9nc ${VANTREL_MAN_SOURCE} > ${VANTREL_MAN_PAGE}
                     DEPENDS ${VANTREL_MAN_SOURCE} VERBATIM)
  add_custom_target(vantrel_man_page ALL DEPENDS ${VANTREL_MAN_PAGE})
else()
  set(VANTREL_MAN_PAGE ${VANTREL_MAN_SOURCE})
endif()
install(FILES ${VANTREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
