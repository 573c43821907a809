# Script mode: joins the page's files into the one page the executable serves.
#   SHELL   web/shell.html: the page's markup, which links its style sheet and
#           lists its scripts (web/page/*.js) in the order they run
#   OUTPUT  the page with the style sheet and the scripts inline
# The style sheet becomes one inline <style>, the scripts one inline classic
# <script> in the shell's order, so their top-level names stay the window's
# as in one hand-written file. The shell also opens as it stands in a browser
# from the source tree. The build stops when a script in web/page is not
# listed, is listed twice, or the list is broken by other markup.
cmake_minimum_required(VERSION 3.20)

get_filename_component(web_dir ${SHELL} DIRECTORY)
file(READ ${SHELL} page)

set(style_pattern "<link rel=\"stylesheet\" href=\"([^\"]+)\">\n")
string(REGEX MATCHALL "${style_pattern}" style_links "${page}")
list(LENGTH style_links style_count)
if(NOT style_count EQUAL 1)
  message(FATAL_ERROR "${SHELL}: expected one style sheet link, found ${style_count}")
endif()
string(REGEX MATCH "${style_pattern}" style_link "${page}")
file(READ ${web_dir}/${CMAKE_MATCH_1} style)
string(REPLACE "${style_link}" "<style>\n${style}</style>\n" page "${page}")

set(script_pattern "<script src=\"(page/[a-z_]+\\.js)\"></script>\n")
string(REGEX MATCHALL "${script_pattern}" script_tags "${page}")
if(NOT script_tags)
  message(FATAL_ERROR "${SHELL}: lists no script of web/page")
endif()
set(listed_block "")
set(listed_files "")
set(script "")
foreach(tag IN LISTS script_tags)
  string(REGEX MATCH "${script_pattern}" tag "${tag}")
  set(file ${CMAKE_MATCH_1})
  if(file IN_LIST listed_files)
    message(FATAL_ERROR "${SHELL}: lists ${file} twice")
  endif()
  list(APPEND listed_files ${file})
  string(APPEND listed_block "${tag}")
  file(READ ${web_dir}/${file} text)
  if(NOT script STREQUAL "")
    string(APPEND script "\n")
  endif()
  string(APPEND script "${text}")
endforeach()

string(FIND "${page}" "${listed_block}" block_at)
if(block_at EQUAL -1)
  message(FATAL_ERROR "${SHELL}: the scripts of web/page must be listed one per line, "
                      "with nothing between them")
endif()

file(GLOB present RELATIVE ${web_dir} ${web_dir}/page/*.js)
foreach(file IN LISTS present)
  if(NOT file IN_LIST listed_files)
    message(FATAL_ERROR "${SHELL}: ${file} is not listed, so the page would run without it")
  endif()
endforeach()

string(REPLACE "${listed_block}" "<script>\n${script}</script>\n" page "${page}")
file(WRITE ${OUTPUT} "${page}")
