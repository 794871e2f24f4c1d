# Every namespace block of the libraries opens the inline namespace of this
# release (osc::vMAJOR_MINOR, osc::net::vMAJOR_MINOR), which follows the
# SONAME: a file that opens none, or an older one after a merge, would put
# its names beside the release's and link against another release's.
# cmake -DSOURCE=<project> -DTAG=v0_3 -P release_namespace.cmake
file(GLOB sources ${SOURCE}/osc/*.h ${SOURCE}/osc/*.cpp ${SOURCE}/oscnet/*.h ${SOURCE}/oscnet/*.cpp)
set(faults "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name ${SOURCE} ${source})
  file(STRINGS ${source} opened REGEX "^namespace osc(::net)? {")
  file(STRINGS ${source} versioned REGEX "^inline namespace ${TAG} {")
  list(LENGTH opened opened_count)
  list(LENGTH versioned versioned_count)
  if(NOT opened_count EQUAL versioned_count)
    string(APPEND faults "\n  ${name}: ${opened_count} blocks of namespace osc or osc::net, ${versioned_count} of inline namespace ${TAG}")
  endif()
  file(STRINGS ${source} releases REGEX "inline namespace v[0-9]+_[0-9]+")
  foreach(line IN LISTS releases)
    if(NOT line MATCHES "inline namespace ${TAG}([^0-9_]|$)")
      string(APPEND faults "\n  ${name}: \"${line}\" names another release than ${TAG}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "namespace blocks outside the release's inline namespace:${faults}")
endif()
