# Configures the tree as a second system's build would, and fails when the Linux build leaks into
# it; then configures this build without the Linux toolkit's packages and fails unless that stops
# at the top with a message naming them.
#   cmake -DROOT=<checkout> -DBUILD=<scratch folder> -P second_system.cmake
#
# 1. BUILD/second-system: -DBRELLWYN_SYSTEM=Windows -DBRELLWYN_TESTS=OFF with Ninja. No target may
#    compile a source of src/os/posix or src/platform/linux, carry the Linux toolkit's include
#    folders or libraries in its flags, or include (directly, or through our own headers) a header
#    of the system beneath or of the toolkit. The configure's own account of what it holds and
#    what it left out is printed.
# 2. BUILD/no-toolkit: the host's build with -DBRELLWYN_TESTS=OFF and a pkg-config that knows
#    every module but gtk+-3.0 and webkit2gtk-4.1.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/system_header_names.cmake)
set(problems "")

function(configure dir result output)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${dir} -G Ninja -DBRELLWYN_TESTS=OFF ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

# ---- 1. the second system
set(second ${BUILD}/second-system)
configure(${second} code output -DBRELLWYN_SYSTEM=Windows)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the second system's configure failed:\n${output}")
endif()
string(REGEX MATCH "-- Targets of this Windows build:[^\n]*\n-- Left out of this Windows build:\n(  [^\n]*\n)*"
       account "${output}")
message("${account}")

# Every source it compiles, and what those include through our own headers.
file(READ ${second}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(todo "")
foreach(i RANGE ${last})
  string(JSON source GET "${commands}" ${i} file)
  list(APPEND todo ${source})
endforeach()
set(seen "")
while(todo)
  list(POP_FRONT todo source)
  if(source IN_LIST seen OR NOT EXISTS ${source})
    continue()  # the web application's table and the channel script are made at build time
  endif()
  list(APPEND seen ${source})
  file(RELATIVE_PATH shown ${ROOT} ${source})
  if(shown MATCHES "^src/(os/posix|platform/linux)/")
    string(APPEND problems "compiled from a Linux backend: ${shown}\n")
  endif()
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    if(line MATCHES "<(${system_header_alternatives}|${toolkit_header_alternatives})>")
      string(STRIP "${line}" line)
      string(APPEND problems "${shown}: ${line}\n")
    elseif(line MATCHES "\"([^\"]+)\"")
      get_filename_component(here ${source} DIRECTORY)
      foreach(base ${here} ${ROOT}/src ${second}/generated)
        if(EXISTS ${base}/${CMAKE_MATCH_1})
          file(REAL_PATH ${base}/${CMAKE_MATCH_1} included)
          list(APPEND todo ${included})
          break()
        endif()
      endforeach()
    endif()
  endforeach()
endwhile()
list(LENGTH seen scanned)

# The flags and libraries of every target.
file(STRINGS ${second}/build.ninja flags REGEX "^  (FLAGS|INCLUDES|DEFINES|LINK_FLAGS|LINK_LIBRARIES) = ")
foreach(line ${flags})
  if(line MATCHES "(gtk-3\\.0|gtk\\+-3|webkit2gtk|webkitgtk|javascriptcoregtk|libsoup|glib-2\\.0|gio-unix|X11|ayatana)")
    string(APPEND problems "build.ninja names the Linux toolkit (${CMAKE_MATCH_1}): ${line}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "the second system's build names the Linux build's packages or headers:\n${problems}")
endif()
message("second system: ${count} sources compiled, ${scanned} files scanned, no Linux package or header")

# ---- 2. no toolkit
set(pc_dir ${BUILD}/no-toolkit-pkgconfig)
file(REMOVE_RECURSE ${pc_dir})
file(MAKE_DIRECTORY ${pc_dir})
execute_process(COMMAND pkg-config --variable pc_path pkg-config OUTPUT_VARIABLE pc_path
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ":" ";" pc_path "${pc_path}")
foreach(dir ${pc_path})
  file(GLOB modules ${dir}/*.pc)
  foreach(module ${modules})
    get_filename_component(name ${module} NAME)
    if(NOT name MATCHES "^(gtk\\+-3\\.0|webkit2gtk-4\\.1)\\.pc$" AND NOT EXISTS ${pc_dir}/${name})
      file(CREATE_LINK ${module} ${pc_dir}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
unset(ENV{PKG_CONFIG_PATH})
configure(${BUILD}/no-toolkit code output)
if(code EQUAL 0)
  message(FATAL_ERROR "the configure without the toolkit's packages went through:\n${output}")
endif()
foreach(expected "CMake Error at CMakeLists.txt:" "needs what was not found" "gtk\\+-3\\.0" "webkit2gtk-4\\.1")
  if(NOT output MATCHES "${expected}")
    string(APPEND problems "the message lacks \"${expected}\"\n")
  endif()
endforeach()
if(output MATCHES "CMake Error at [^C\n][^\n]*")
  string(APPEND problems "an error inside a folder: ${CMAKE_MATCH_0}\n")
endif()
if(problems)
  message(FATAL_ERROR "the configure without the toolkit's packages:\n${problems}\n${output}")
endif()
string(REGEX MATCH "This Linux build needs.*the part that needs it\\." named "${output}")
message("without the toolkit's packages the configure stops with:\n${named}")
