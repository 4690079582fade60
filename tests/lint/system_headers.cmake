# Fails when a source outside the backend folders of the operating-system seam (src/os/<backend>/)
# and of the platform layer (src/platform/<backend>/) includes a header of the system beneath: a
# POSIX header that ISO C does not have, a header of glibc or of the Linux kernel, the C++ runtime's
# ABI header, or the ISO C headers whose content outside a backend only serves the system's error
# and signal numbers. The interface headers at the top of src/os and src/platform are checked too,
# so that another system adds a backend folder and changes no file above it.
include(${CMAKE_CURRENT_LIST_DIR}/system_header_names.cmake)

file(GLOB_RECURSE sources ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/src/*.h.in)
set(found "")
foreach(source ${sources})
  file(RELATIVE_PATH shown ${ROOT} ${source})
  if(shown MATCHES "^src/(os|platform)/[^/]+/")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${system_header_alternatives})>")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND found "${shown}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers outside the backends of src/os and src/platform:\n${found}")
endif()
