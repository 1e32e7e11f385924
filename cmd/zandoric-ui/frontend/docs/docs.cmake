# The help pages are copied as written, except two placeholders: @ZANDORIC_VERSION@ (the
# program's version, in the index's version line) and @ZANDORIC_DOCS_DATE@ (the day the
# guides were last revised, kept in REVISION beside them so that it changes with the text
# and not with the build).
#
# Included from a CMakeLists.txt it names the pages; run with `cmake -P` it writes them, which
# the page's build does each time it assembles its output folder afresh.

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
