# Installs the osc library as a CMake package (vantrel::osc) and a pkg-config
# module (vantrel-osc), static or shared as it was built, with its public
# headers under include/vantrel/osc; and, when the command is built, its
# manual page and shell completions. The executable installs itself from
# cmd/vantrel.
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

# The command's manual page and shell completions.
#
# The page carries the project's version, filled in here, so that the version
# is written in one place only. It is installed compressed, as man-db and
# Debian expect; -n keeps the time stamp out, so the same page gives the same
# bytes.
set(VANTREL_MAN_PAGE_SOURCE ${PROJECT_BINARY_DIR}/man/vantrel.1)
configure_file(${PROJECT_SOURCE_DIR}/man/vantrel.1.in ${VANTREL_MAN_PAGE_SOURCE} @ONLY)
find_program(VANTREL_GZIP gzip)
if(VANTREL_GZIP)
  set(VANTREL_MAN_PAGE ${PROJECT_BINARY_DIR}/man/vantrel.1.gz)
  add_custom_command(OUTPUT ${VANTREL_MAN_PAGE}
                     COMMAND ${VANTREL_GZIP} -9nc ${VANTREL_MAN_PAGE_SOURCE} > ${VANTREL_MAN_PAGE}
                     DEPENDS ${VANTREL_MAN_PAGE_SOURCE} VERBATIM)
  add_custom_target(vantrel_man_page ALL DEPENDS ${VANTREL_MAN_PAGE})
else()
  set(VANTREL_MAN_PAGE ${VANTREL_MAN_PAGE_SOURCE})
endif()
install(FILES ${VANTREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Each completion goes where its shell looks for completions that a package
# or a local install brings. zsh has two such places: site-functions for a
# source install (the default here) and vendor-completions, which the Debian
# package selects.
set(VANTREL_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE STRING "Where the bash completion of vantrel is installed")
set(VANTREL_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    CACHE STRING "Where the zsh completion of vantrel is installed")
set(VANTREL_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
    CACHE STRING "Where the fish completion of vantrel is installed")
install(FILES ${PROJECT_SOURCE_DIR}/completions/vantrel.bash DESTINATION ${VANTREL_BASH_COMPLETION_DIR}
        RENAME vantrel)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_vantrel DESTINATION ${VANTREL_ZSH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/vantrel.fish DESTINATION ${VANTREL_FISH_COMPLETION_DIR})

# The receiving command's page and completions, made and installed as the
# sending command's are.
set(VANTREL_DUMP_MAN_PAGE_SOURCE ${PROJECT_BINARY_DIR}/man/vantrel-dump.1)
configure_file(${PROJECT_SOURCE_DIR}/man/vantrel-dump.1.in ${VANTREL_DUMP_MAN_PAGE_SOURCE} @ONLY)
if(VANTREL_GZIP)
  set(VANTREL_DUMP_MAN_PAGE ${PROJECT_BINARY_DIR}/man/vantrel-dump.1.gz)
  add_custom_command(OUTPUT ${VANTREL_DUMP_MAN_PAGE}
                     COMMAND ${VANTREL_GZIP} -9nc ${VANTREL_DUMP_MAN_PAGE_SOURCE} > ${VANTREL_DUMP_MAN_PAGE}
                     DEPENDS ${VANTREL_DUMP_MAN_PAGE_SOURCE} VERBATIM)
  add_custom_target(vantrel_dump_man_page ALL DEPENDS ${VANTREL_DUMP_MAN_PAGE})
else()
  set(VANTREL_DUMP_MAN_PAGE ${VANTREL_DUMP_MAN_PAGE_SOURCE})
endif()
install(FILES ${VANTREL_DUMP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/vantrel-dump.bash DESTINATION ${VANTREL_BASH_COMPLETION_DIR}
        RENAME vantrel-dump)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_vantrel-dump DESTINATION ${VANTREL_ZSH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/vantrel-dump.fish DESTINATION ${VANTREL_FISH_COMPLETION_DIR})
