# cmake -DSRC=<frontend folder> -DDIST=<output folder> [-DLUCIDE=<lucide-static folder>
#       -DICONS=<name,name,...>] -P build_dist.cmake
# Writes the page into DIST afresh: each module of src/scripts.list as it is, at its path
# there; icons.css holds each named Lucide drawing as a mask (class "icon-<name>"), or without
# LUCIDE a rule that draws no icon box.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
file(STRINGS ${SRC}/src/scripts.list lines)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#" OR line MATCHES "^\\[(.+)\\]$")
    continue()
  endif()
  if(NOT EXISTS ${SRC}/src/${line})
    message(FATAL_ERROR "scripts.list: ${SRC}/src/${line} does not exist")
  endif()
  get_filename_component(folder ${line} DIRECTORY)
  file(COPY ${SRC}/src/${line} DESTINATION ${DIST}/${folder})
endforeach()
file(COPY ${SRC}/index.html ${SRC}/app.css DESTINATION ${DIST})

# A drawing goes into a data: URL as text: its licence comment dropped, the characters a URL
# or CSS string cannot hold as they are escaped.
set(css "/* The page's button icons: drawings of the Lucide icon set (ISC licence). */\n")
if(LUCIDE)
  string(REPLACE "," ";" icons "${ICONS}")
  foreach(icon IN LISTS icons)
    file(READ ${LUCIDE}/icons/${icon}.svg svg)
    string(REGEX REPLACE "<!--[^>]*-->" "" svg "${svg}")
    string(REGEX REPLACE "[\r\n\t ]+" " " svg "${svg}")
    string(STRIP "${svg}" svg)
    string(REPLACE "%" "%25" svg "${svg}")
    string(REPLACE "#" "%23" svg "${svg}")
    string(REPLACE "<" "%3C" svg "${svg}")
    string(REPLACE ">" "%3E" svg "${svg}")
    string(REPLACE "\"" "'" svg "${svg}")
    string(APPEND css ".icon-${icon}::before { -webkit-mask-image: url(\"data:image/svg+xml,${svg}\"); mask-image: url(\"data:image/svg+xml,${svg}\"); }\n")
  endforeach()
else()
  # A build without icons: the buttons show their text alone, with no box before it.
  string(APPEND css ".icon::before { content: none; display: none; }\n")
endif()
file(WRITE ${DIST}/icons.css "${css}")
