# Runs cmake/PageAssemble.cmake over the tree's page and over a table of
# broken copies of it, and checks that it joins the one and refuses the others.
#   SOURCE_DIR  the repository; WORK_DIR  scratch folder, emptied first
include(${CMAKE_CURRENT_LIST_DIR}/script_cases.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# A copy of web/ with `from` replaced by `to` in its shell, and an extra
# script when `extra` is set.
function(broken_copy name from to extra)
  set(dir ${WORK_DIR}/${name})
  file(COPY ${SOURCE_DIR}/web/ DESTINATION ${dir})
  file(READ ${dir}/shell.html shell)
  string(REPLACE "${from}" "${to}" shell "${shell}")
  file(WRITE ${dir}/shell.html "${shell}")
  if(extra)
    file(WRITE ${dir}/page/${extra} "// not listed\n")
  endif()
endfunction()

set(first_tag "<script src=\"page/state.js\"></script>\n")
set(style_link "<link rel=\"stylesheet\" href=\"page.css\">\n")
broken_copy(unlisted "" "" stray.js)
broken_copy(twice "${first_tag}" "${first_tag}${first_tag}" "")
broken_copy(interrupted "${first_tag}" "${first_tag}<p></p>\n" "")
broken_copy(no_style "${style_link}" "" "")
broken_copy(no_scripts "${first_tag}" "" "")

# name | shell | expected: "ok" or a piece of the failure message
set(cases
  "the tree's page|${SOURCE_DIR}/web/shell.html|ok"
  "a script not listed|${WORK_DIR}/unlisted/shell.html|page/stray.js is not listed"
  "a script listed twice|${WORK_DIR}/twice/shell.html|lists page/state.js twice"
  "markup inside the list|${WORK_DIR}/interrupted/shell.html|listed one per line"
  "no style sheet|${WORK_DIR}/no_style/shell.html|one style sheet link, found 0"
  "a listed script missing|${WORK_DIR}/no_scripts/shell.html|page/state.js is not listed")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 shell)
  list(GET fields 2 expected)
  set(output ${WORK_DIR}/index.html)
  file(REMOVE ${output})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSHELL=${shell} -DOUTPUT=${output}
            -P ${SOURCE_DIR}/cmake/PageAssemble.cmake
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(expected STREQUAL "ok")
    read_written(${output} written)
    # One inline style sheet and, besides the chart library's tag, one inline
    # script that begins with the first file and ends with the last.
    file(READ ${SOURCE_DIR}/web/page/state.js state)
    file(READ ${SOURCE_DIR}/web/page/start.js start)
    string(REGEX MATCHALL "<style>" styles "${written}")
    string(REGEX MATCHALL "<script>" scripts "${written}")
    string(REGEX MATCHALL "<script src=\"page/" listed "${written}")
    string(FIND "${written}" "<script>\n${state}" opens)
    string(FIND "${written}" "${start}</script>\n</body>" closes)
    list(LENGTH styles style_count)
    list(LENGTH scripts script_count)
    set(right FALSE)
    if(style_count EQUAL 1 AND script_count EQUAL 1 AND NOT listed AND NOT opens EQUAL -1
       AND NOT closes EQUAL -1)
      set(right TRUE)
    endif()
    expect_success("${name}" "${status}" "${err}" "${right}" "the joined page")
  else()
    expect_refusal("${name}" "${status}" "${err}" "${expected}" ${output})
  endif()
endforeach()
list(LENGTH cases total)
report_cases(${total})
