# Hardening of the project's own targets, on top of whatever flags a packager
# passes, for every build type.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(vantrel_options INTERFACE -fstack-protector-strong)
# MinGW keeps the stack protector's and fortify's checks in libssp, which
# the driver links when it sees the option.
if(WIN32)
  target_link_options(vantrel_options INTERFACE -fstack-protector-strong)
endif()
# Fortify needs the optimiser; undefining first keeps a packager's own
# definition from turning into a redefinition warning.
target_compile_options(vantrel_options INTERFACE
                       $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
# Not every target takes these (s390x refuses -fcf-protection). MinGW's GCC
# 12 fails on stack-clash protection with Windows' unwinding (an internal
# compiler error in seh_emit_stackalloc); Windows probes each page of a
# large frame itself (___chkstk_ms).
set(VANTREL_PROTECTION_FLAGS -fstack-clash-protection -fcf-protection)
if(WIN32)
  list(REMOVE_ITEM VANTREL_PROTECTION_FLAGS -fstack-clash-protection)
endif()
foreach(flag IN LISTS VANTREL_PROTECTION_FLAGS)
  string(MAKE_C_IDENTIFIER "VANTREL_CXX_HAS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    target_compile_options(vantrel_options INTERFACE ${flag})
  endif()
endforeach()
# RELRO and immediate binding are ELF's; a PE program has neither.
if(NOT WIN32)
  target_link_options(vantrel_options INTERFACE -Wl,-z,relro $<$<BOOL:${VANTREL_BIND_NOW}>:-Wl,-z,now>)
endif()
