# Hardening of the project's own targets, on top of whatever flags a packager
# passes, for every build type.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(vantrel_options INTERFACE -fstack-protector-strong)
# Fortify needs the optimiser; undefining first keeps a packager's own
# definition from turning into a redefinition warning.
target_compile_options(vantrel_options INTERFACE
                       $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
# Not every target takes these (s390x refuses -fcf-protection).
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VANTREL_CXX_HAS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    target_compile_options(vantrel_options INTERFACE ${flag})
  endif()
endforeach()
target_link_options(vantrel_options INTERFACE -Wl,-z,relro $<$<BOOL:${VANTREL_BIND_NOW}>:-Wl,-z,now>)
