# The Debian package: `cpack -G DEB` in the build folder. It holds the
# command, its manual page and the osc library with its headers, CMake package
# and pkg-config module, all under /usr.
if(NOT VANTREL_TOP_LEVEL)
  return()  # a project that includes vantrel keeps its own CPack settings
endif()

set(VANTREL_PACKAGE_MAINTAINER "vantrel maintainers <maintainers@vantrel.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantrel")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one Open Sound Control message over UDP or TCP")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the dependencies off the linked libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
    "vantrel sends one OSC message to a receiver (a mixer, a synthesizer, a
show-control or lighting rig) and exits. The receiver, the transport, the OSC
address and the typed arguments are given on the command line; the packet
goes as one UDP datagram, as a size-prefixed TCP stream, or SLIP-framed.

The package also holds osc, the C++20 library that encodes the messages,
with its headers, a CMake package (vantrel::osc) and a pkg-config module
(vantrel-osc).")

include(CPack)
