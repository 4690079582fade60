# Fails when a C++ file of the repository differs from what clang-format writes for it, and names
# the files (fix with `clang-format-19 -i <file>`).
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND git -C ${ROOT} ls-files --cached --others --exclude-standard
                        -- "*.cpp" "*.h" "*.hpp" "*.cc" "*.c"
                OUTPUT_VARIABLE listed RESULT_VARIABLE listed_result)
if(NOT listed_result EQUAL 0)
  # Not a git checkout (an unpacked source archive): every C++ file under the usual folders.
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/* ${ROOT}/tests/* ${ROOT}/tools/* ${ROOT}/bench/*)
  list(FILTER files INCLUDE REGEX "\\.(cpp|h|hpp|cc|c)$")
else()
  string(REPLACE "\n" ";" files "${listed}")
endif()
list(FILTER files EXCLUDE REGEX "^(build|ui/node_modules)/")
set(drifted "")
set(batch "")
foreach(file ${files})
  if(EXISTS ${ROOT}/${file})
    list(APPEND batch ${file})
  endif()
endforeach()
# --dry-run prints one warning per changed place; files are checked in one run.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --style=file ${batch}
                WORKING_DIRECTORY ${ROOT} ERROR_VARIABLE report RESULT_VARIABLE result)
string(REGEX MATCHALL "[^\n:]+:[0-9]+:[0-9]+: (warning|error)" places "${report}")
foreach(place ${places})
  string(REGEX REPLACE ":[0-9]+:[0-9]+: (warning|error)$" "" file "${place}")
  list(APPEND drifted ${file})
endforeach()
list(REMOVE_DUPLICATES drifted)
if(drifted)
  list(JOIN drifted "\n  " names)
  message(FATAL_ERROR "files that differ from .clang-format (run clang-format-19 -i on them):\n  ${names}")
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format failed:\n${report}")
endif()
list(LENGTH batch count)
message(STATUS "${count} C++ files match .clang-format")
