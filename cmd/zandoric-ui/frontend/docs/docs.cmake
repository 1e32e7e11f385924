# The help pages are copied as written, except two placeholders: @ZANDORIC_VERSION@ (the
# program's version, in the index's version line) and @ZANDORIC_DOCS_DATE@ (the day the
# guides were last revised, kept in REVISION beside them so that it changes with the text
# and not with the build).
#
# Included from a CMakeLists.txt it defines zandoric_build_docs(out_dir); run with
# `cmake -P` it does the copy itself, so the pages are written at build time and a page
# build that empties its output folder cannot leave them behind for good.

set(ZANDORIC_DOCS_PAGES
  index.html
  Zandoric_USER_GUIDE.html
  Zandoric_ARCHIVE_GUIDE.html
  Zandoric_SCENARIOS.html
  Zandoric_GLOSSARY.html)
set(ZANDORIC_DOCS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DZANDORIC_VERSION=... -DOUT_DIR=... -P docs.cmake
  if(NOT ZANDORIC_VERSION OR NOT OUT_DIR)
    message(FATAL_ERROR "docs.cmake: ZANDORIC_VERSION and OUT_DIR are required")
  endif()
  file(STRINGS ${ZANDORIC_DOCS_SOURCE_DIR}/REVISION ZANDORIC_DOCS_DATE LIMIT_COUNT 1)
  string(STRIP "${ZANDORIC_DOCS_DATE}" ZANDORIC_DOCS_DATE)
  if(NOT ZANDORIC_DOCS_DATE MATCHES "^[0-9][0-9]\\.[0-9][0-9]\\.[0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "docs.cmake: REVISION must hold a date as DD.MM.YYYY, not \"${ZANDORIC_DOCS_DATE}\"")
  endif()
  file(MAKE_DIRECTORY ${OUT_DIR})
  foreach(page IN LISTS ZANDORIC_DOCS_PAGES)
    configure_file(${ZANDORIC_DOCS_SOURCE_DIR}/${page} ${OUT_DIR}/${page} @ONLY)
  endforeach()
  return()
endif()

# Adds the target zandoric_docs (built by default) that writes the five pages into out_dir.
function(zandoric_build_docs out_dir)
  set(outputs)
  set(inputs ${ZANDORIC_DOCS_SOURCE_DIR}/REVISION ${ZANDORIC_DOCS_SOURCE_DIR}/docs.cmake)
  foreach(page IN LISTS ZANDORIC_DOCS_PAGES)
    list(APPEND outputs ${out_dir}/${page})
    list(APPEND inputs ${ZANDORIC_DOCS_SOURCE_DIR}/${page})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DZANDORIC_VERSION=${PROJECT_VERSION} -DOUT_DIR=${out_dir}
            -P ${ZANDORIC_DOCS_SOURCE_DIR}/docs.cmake
    DEPENDS ${inputs}
    COMMENT "Writing the help pages into ${out_dir}"
    VERBATIM)
  add_custom_target(zandoric_docs ALL DEPENDS ${outputs})
  set(ZANDORIC_DOCS_OUT_DIR ${out_dir} PARENT_SCOPE)
endfunction()
