# Runs cmake/ChartLibraryPage.cmake over a table of pages and libraries and
# checks that it writes the served page only for the library the page pins.
#   SOURCE_DIR  the repository; PAGE  the joined page, in its CDN form
#   LIBRARY  echarts.min.js; VERSION  its version
#   WORK_DIR    scratch folder, emptied first
include(${CMAKE_CURRENT_LIST_DIR}/script_cases.cmake)

if(NOT EXISTS ${LIBRARY})
  message(STATUS "skipping: ${LIBRARY} is not installed (npm ci)")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(page ${PAGE})
set(served_path /echarts-${VERSION}.min.js)

file(READ ${LIBRARY} library_text)
string(REPLACE "echarts" "Echarts" corrupt_text "${library_text}")
file(WRITE ${WORK_DIR}/corrupt.js "${corrupt_text}")
file(READ ${page} page_text)
string(REGEX MATCH "<script src=\"[^\"]*\" [^>]*></script>" tag "${page_text}")
string(REPLACE "${tag}" "${tag}\n${tag}" twice_text "${page_text}")
file(WRITE ${WORK_DIR}/twice.html "${twice_text}")
string(REPLACE "${tag}" "" none_text "${page_text}")
file(WRITE ${WORK_DIR}/none.html "${none_text}")
string(REPLACE "echarts@${VERSION}" "echarts@5.4.2" other_text "${page_text}")
file(WRITE ${WORK_DIR}/other_version.html "${other_text}")

# name | page | library | expected: "ok" or a piece of the failure message
set(cases
  "pinned library|${page}|${LIBRARY}|ok"
  "corrupted library|${page}|${WORK_DIR}/corrupt.js|does not match the page's integrity digest"
  "two script tags|${WORK_DIR}/twice.html|${LIBRARY}|found 2"
  "no script tag|${WORK_DIR}/none.html|${LIBRARY}|found 0"
  "another version's URL|${WORK_DIR}/other_version.html|${LIBRARY}|is not ECharts ${VERSION}")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 case_page)
  list(GET fields 2 case_library)
  list(GET fields 3 expected)
  set(output ${WORK_DIR}/served.html)
  file(REMOVE ${output})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPAGE=${case_page} -DLIBRARY=${case_library} -DVERSION=${VERSION}
            -DSERVED_PATH=${served_path} -DOUTPUT=${output}
            -P ${SOURCE_DIR}/cmake/ChartLibraryPage.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "ok")
    string(REGEX REPLACE "src=\"https://[^\"]*\"" "src=\"${served_path}\"" wanted "${page_text}")
    read_written(${output} written)
    string(COMPARE EQUAL "${written}" "${wanted}" right)
    expect_success("${name}" "${status}" "${err}" "${right}" "the served page")
  else()
    expect_refusal("${name}" "${status}" "${err}" "${expected}" ${output})
  endif()
endforeach()
list(LENGTH cases total)
report_cases(${total})
