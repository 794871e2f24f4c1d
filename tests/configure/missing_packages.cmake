# A configure of the whole project on a machine without one of the tests'
# packages must stop, name every package the tests need and the switch that
# builds without them. Each case hides one package from a fresh configure.
#
# cmake -DSOURCE=<project> -DWORK=<scratch folder> -DGENERATOR=<generator>
#       -DCOMPILER=<C++ compiler> -P missing_packages.cmake
set(cases
    "GoogleTest|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
    "pkg-config|-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON"
    "liblo|PKG_CONFIG_LIBDIR=/nonexistent")
set(expected "libgtest-dev libgmock-dev liblo-dev liboscpack-dev pkg-config" "-DVANTREL_BUILD_TESTS=OFF")

set(configure -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${COMPILER}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 hidden)
  list(GET case 1 how)
  set(build "${WORK}/${hidden}")
  file(REMOVE_RECURSE "${build}")
  if(how MATCHES "^-D")
    set(command "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" "${how}" ${configure})
  else()
    set(command "${CMAKE_COMMAND}" -E env "${how}" "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" ${configure})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${build}")
  # CMake wraps the message's lines; compare with the breaks taken out.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(status EQUAL 0)
    list(APPEND failures "without ${hidden} the configure succeeded")
  endif()
  if(NOT output MATCHES "${hidden}( [(][^)]*[)])? was not found")
    list(APPEND failures "without ${hidden} the message does not say what is missing")
  endif()
  foreach(text IN LISTS expected)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND failures "without ${hidden} the message lacks '${text}'")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "missing_packages:\n  ${failures}")
endif()
message(STATUS "ok: each configure without a test package names them all and -DVANTREL_BUILD_TESTS=OFF")
