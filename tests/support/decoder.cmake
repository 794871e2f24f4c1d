# test_decoder: liblo reading packets back, as the tests and the encoder's
# fuzzer both use it. Included by tests/ and fuzz/, whichever comes first.
if(NOT TARGET test_decoder)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBLO REQUIRED IMPORTED_TARGET liblo)
  add_library(test_decoder STATIC ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp)
  target_include_directories(test_decoder PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(test_decoder PUBLIC PkgConfig::LIBLO PRIVATE vantrel_options)
endif()
