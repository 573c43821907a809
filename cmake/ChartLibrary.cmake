# The page's chart library, ECharts. By default Hostloom serves it itself, so
# the page works on a network without the internet and tells no third party
# that it was opened; HOSTLOOM_EMBED_ECHARTS=OFF keeps the page's CDN form
# for the smallest binary. The embedded copy is the npm package that
# package-lock.json pins, and the build checks it against the digest the page
# pins the CDN copy with (cmake/ChartLibraryPage.cmake), so both forms run
# exactly the same file.
#
# Without the npm package the configure step stops and says what to do rather
# than quietly falling back to the CDN: a build that reaches out to the
# internet should be asked for, not happen because a step was skipped.
option(HOSTLOOM_EMBED_ECHARTS "Serve ECharts from the executable instead of a CDN" ON)
set(HOSTLOOM_ECHARTS_VERSION 5.4.3)
set(HOSTLOOM_ECHARTS_DIR ${PROJECT_SOURCE_DIR}/node_modules/echarts
    CACHE PATH "The echarts npm package whose dist/echarts.min.js is embedded")
# Named by version, so a page never runs a cached copy of another release.
set(HOSTLOOM_ECHARTS_SERVED_PATH /echarts-${HOSTLOOM_ECHARTS_VERSION}.min.js)

if(HOSTLOOM_EMBED_ECHARTS)
  set(HOSTLOOM_ECHARTS_FILE ${HOSTLOOM_ECHARTS_DIR}/dist/echarts.min.js)
  set(manifest_file ${HOSTLOOM_ECHARTS_DIR}/package.json)
  if(NOT EXISTS ${HOSTLOOM_ECHARTS_FILE} OR NOT EXISTS ${manifest_file})
    message(FATAL_ERROR
      "ECharts ${HOSTLOOM_ECHARTS_VERSION} is not installed: ${HOSTLOOM_ECHARTS_FILE} is missing.\n"
      "Run `npm ci` in ${PROJECT_SOURCE_DIR} (scripts/install.sh does), or configure with "
      "-DHOSTLOOM_EMBED_ECHARTS=OFF to have the page load ECharts from its CDN.")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${manifest_file})
  file(READ ${manifest_file} manifest)
  string(JSON installed_version GET "${manifest}" version)
  if(NOT installed_version STREQUAL HOSTLOOM_ECHARTS_VERSION)
    message(FATAL_ERROR
      "${HOSTLOOM_ECHARTS_DIR} holds ECharts ${installed_version}, the page needs "
      "${HOSTLOOM_ECHARTS_VERSION}: run `npm ci` in ${PROJECT_SOURCE_DIR}.")
  endif()
  message(STATUS "ECharts ${HOSTLOOM_ECHARTS_VERSION}: embedded from ${HOSTLOOM_ECHARTS_FILE}")
else()
  message(STATUS "ECharts ${HOSTLOOM_ECHARTS_VERSION}: loaded by the page from its CDN")
endif()
