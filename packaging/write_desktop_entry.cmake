# Run by `cmake --install` (and CPack): writes the desktop entry into the prefix, naming the
# installed program by its full path. Set before: BRELLWYN_PRODUCT_NAME, BRELLWYN_APP_ID,
# BRELLWYN_ENTRY_TEMPLATE, BRELLWYN_ENTRY_DIR and BRELLWYN_PROGRAM_DIR (relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${BRELLWYN_PROGRAM_DIR}/brellwyn")

# Exec is split into words like a shell line: a path with a reserved character goes in double
# quotes, with ", `, $ and \ escaped inside them. Then, as in every string value of an entry, a
# backslash is doubled; TryExec is a plain string.
set(exec "${program}")
if(program MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" BRELLWYN_ENTRY_EXEC "${exec}")
string(REPLACE "\\" "\\\\" BRELLWYN_ENTRY_TRY_EXEC "${program}")

set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRELLWYN_ENTRY_DIR}/${BRELLWYN_APP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${BRELLWYN_ENTRY_TEMPLATE}" "${entry}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
