# Installs the build into a fresh staging prefix, as a user's
# `cmake --install` would, for the tests that read what was installed.
# cmake -DBUILD=<build folder> -DSTAGE=<prefix> -P stage.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} OUTPUT_QUIET
                RESULT_VARIABLE installed ERROR_VARIABLE why)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${STAGE} failed: ${why}")
endif()
