# Fails when a source outside the operating-system seam (src/os) and the toolkit backend
# (src/platform/linux) includes <unistd.h>, <fcntl.h> or a <sys/...> header: the calls behind them
# belong to a backend, so that another system adds a backend and changes no layer above it.
file(GLOB_RECURSE sources ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/src/*.h.in)
set(found "")
foreach(source ${sources})
  file(RELATIVE_PATH shown ${ROOT} ${source})
  if(shown MATCHES "^src/os/" OR shown MATCHES "^src/platform/linux/")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(unistd\\.h|fcntl\\.h|sys/[^>]*)>")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND found "${shown}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers outside src/os and src/platform/linux:\n${found}")
endif()
