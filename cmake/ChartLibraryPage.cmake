# Script mode: writes the page as served with the chart library embedded.
#   PAGE         the joined page (cmake/PageAssemble.cmake), which loads the
#                library from a CDN
#   LIBRARY      the library file to embed
#   VERSION      the library's version, as the CDN path names it
#   SERVED_PATH  where the executable serves the library
#   OUTPUT       the page to embed
# The library must match the SHA-384 digest the page's script tag pins;
# otherwise the build stops. The tag keeps its integrity and crossorigin
# attributes and only its source moves, so the browser checks the embedded
# copy exactly as it checks the CDN's.
include(${CMAKE_CURRENT_LIST_DIR}/Base64.cmake)

file(READ ${PAGE} page)
set(tag_pattern "<script src=\"([^\"]*)\" integrity=\"sha384-([^\"]*)\" crossorigin=\"anonymous\"></script>")
string(REGEX MATCHALL "${tag_pattern}" tags "${page}")
list(LENGTH tags tag_count)
if(NOT tag_count EQUAL 1)
  message(FATAL_ERROR "${PAGE}: expected one external script with a SHA-384 integrity "
                      "digest, found ${tag_count}")
endif()
string(REGEX MATCH "${tag_pattern}" tag "${page}")
set(cdn_url "${CMAKE_MATCH_1}")
set(pinned "${CMAKE_MATCH_2}")
if(NOT cdn_url MATCHES "^https://[^/]+/npm/echarts@${VERSION}/dist/echarts\\.min\\.js$")
  message(FATAL_ERROR "${PAGE}: the script ${cdn_url} is not ECharts ${VERSION}'s echarts.min.js")
endif()

file(SHA384 ${LIBRARY} digest_hex)
hostloom_hex_to_base64("${digest_hex}" digest)
if(NOT digest STREQUAL pinned)
  message(FATAL_ERROR "${LIBRARY} does not match the page's integrity digest:\n"
                      "  page:    sha384-${pinned}\n  library: sha384-${digest}\n"
                      "Run `npm ci`, or update both together.")
endif()

string(REPLACE "src=\"${cdn_url}\"" "src=\"${SERVED_PATH}\"" served_tag "${tag}")
string(REPLACE "${tag}" "${served_tag}" served_page "${page}")
file(WRITE ${OUTPUT} "${served_page}")
