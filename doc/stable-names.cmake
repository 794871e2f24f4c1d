# Doxygen names each folder page after a hash of the folder's absolute path
# (dir_<md5>.html), so two checkouts in different places would give different
# files. This renames each folder page after a hash of its own text, with the
# folder links blanked out, and rewrites every link to it.
#
# cmake -DHTML=<html folder> -P stable-names.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${HTML}")
  message(FATAL_ERROR "stable-names.cmake: no HTML folder '${HTML}'")
endif()

set(folder_link "dir_[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")

file(GLOB folder_pages RELATIVE "${HTML}" "${HTML}/dir_*.html")
set(renames "")
foreach(page IN LISTS folder_pages)
  string(REGEX MATCH "^${folder_link}" old "${page}")
  if(NOT old)
    continue()
  endif()
  file(READ "${HTML}/${page}" text)
  string(REGEX REPLACE "${folder_link}" "dir" blanked "${text}")
  string(MD5 digest "${blanked}")
  set(new "dir_${digest}")
  if(new IN_LIST renames)
    message(FATAL_ERROR "stable-names.cmake: two folder pages with the same text (${page})")
  endif()
  list(APPEND renames "${old}" "${new}")
endforeach()

file(GLOB pages "${HTML}/*.html" "${HTML}/*.js")
foreach(page IN LISTS pages)
  file(READ "${page}" text)
  set(changed "${text}")
  set(pairs ${renames})
  while(pairs)
    list(POP_FRONT pairs old new)
    string(REPLACE "${old}" "${new}" changed "${changed}")
  endwhile()
  if(NOT changed STREQUAL text)
    file(WRITE "${page}" "${changed}")
  endif()
endforeach()

set(pairs ${renames})
while(pairs)
  list(POP_FRONT pairs old new)
  file(RENAME "${HTML}/${old}.html" "${HTML}/${new}.html")
endwhile()
