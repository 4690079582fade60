# The web application's build steps, run by ui/CMakeLists.txt:
#   -DSTEP=ci     `npm ci` when node_modules is missing or the lock file is newer than npm's own
#                 install record (node_modules/.package-lock.json), so a second build tree does not
#                 reinstall what is already there. Build trees of one checkout share ui/node_modules,
#                 so ui/CMakeLists.txt runs this step under `flock` on the ui folder itself.
#   -DSTEP=build  `npm run build` into DIST (in the build tree), then the asset-table generator over it.
# Other variables: UI_DIR, NPM, and for the build step DIST, GENERATOR, OUTPUT and PRODUCT_WEBSITE.
if(STEP STREQUAL "ci")
  set(record "${UI_DIR}/node_modules/.package-lock.json")
  set(needed FALSE)
  if(NOT IS_DIRECTORY "${UI_DIR}/node_modules" OR NOT EXISTS "${record}")
    set(needed TRUE)
  else()
    file(TIMESTAMP "${UI_DIR}/package-lock.json" lock_time "%s" UTC)
    file(TIMESTAMP "${record}" install_time "%s" UTC)
    if(lock_time GREATER install_time)
      set(needed TRUE)
    endif()
  endif()
  if(needed)
    message(STATUS "npm ci in ${UI_DIR}")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
    endif()
  endif()
elseif(STEP STREQUAL "build")
  # The product website is a build setting that the page's texts name.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VITE_BRELLWYN_PRODUCT_WEBSITE=${PRODUCT_WEBSITE}"
                          "${NPM}" run build -- --outDir "${DIST}" WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
  endif()
  execute_process(COMMAND "${GENERATOR}" "${DIST}" "${OUTPUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the asset-table generator failed on ${DIST}")
  endif()
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
