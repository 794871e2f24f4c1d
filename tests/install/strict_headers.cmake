# A user's program that includes every installed header, compiled with the
# strict warnings many projects build with, as errors: the headers' inline
# code must not make a warning in someone else's build.
# cmake -DSTAGE=<prefix> -DCOMPILER=<c++ compiler> -DWORK=<folder> -P strict_headers.cmake
cmake_policy(VERSION 3.25)
set(include_dir ${STAGE}/include/vantrel)
file(GLOB_RECURSE headers RELATIVE ${include_dir} ${include_dir}/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers installed under ${include_dir}")
endif()
list(SORT headers)
set(consumer "#include <osc/all.h>\n")
foreach(header IN LISTS headers)
  string(APPEND consumer "#include <${header}>\n")
endforeach()
string(APPEND consumer "int main() { return 0; }\n")
get_filename_component(compiler_name ${COMPILER} NAME)
set(source ${WORK}/strict_consumer_${compiler_name}.cpp)
file(WRITE ${source} "${consumer}")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion
                        -Wsign-conversion -Wshadow -Wswitch-enum -Werror -I${include_dir} ${source}
                RESULT_VARIABLE compiled ERROR_VARIABLE warnings OUTPUT_VARIABLE warnings)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "${compiler_name} warns on the installed headers:\n${warnings}")
endif()
list(LENGTH headers count)
message(STATUS "${compiler_name}: ${count} installed headers compile without a warning")
