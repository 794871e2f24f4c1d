# The Debian packages that the tests take their tools from. A configure that
# lacks one stops with a message that names them all and the switch that
# builds without the tests, rather than with CMake's own "A required package
# was not found".
include_guard(GLOBAL)

set(VANTREL_TEST_PACKAGES libgtest-dev libgmock-dev liblo-dev liboscpack-dev pkg-config)

function(vantrel_missing_test_package what)
  list(JOIN VANTREL_TEST_PACKAGES " " packages)
  set(switches "-DVANTREL_BUILD_TESTS=OFF")
  if(VANTREL_FUZZ)
    string(APPEND switches " -DVANTREL_FUZZ=OFF")
  endif()
  message(FATAL_ERROR "${what} was not found, and the tests need it. Either install what the tests need:\n"
                      "  sudo apt-get install ${packages}\n"
                      "(bash scripts/setup.sh installs every tool of the project), or build without the tests:\n"
                      "  cmake -S . -B build ${switches}")
endfunction()
