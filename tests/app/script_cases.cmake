# What the checks that run a script-mode CMake file over a table of cases
# share: reading what a case wrote, judging it, and the closing count. Each
# miss is a SEND_ERROR and adds one to the caller's `failures`.

# The file a case wrote, or nothing when it wrote none.
function(read_written output var)
  set(text "")
  if(EXISTS ${output})
    file(READ ${output} text)
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# A case that should succeed: it must end with status 0, and `right` says
# whether what it wrote is `wanted`.
function(expect_success name status err right wanted)
  if(NOT status EQUAL 0 OR NOT right)
    message(SEND_ERROR "${name}: expected ${wanted}, got status ${status}: ${err}")
    math(EXPR missed "${failures} + 1")
    set(failures ${missed} PARENT_SCOPE)
  endif()
endfunction()

# A case that should fail: it must, with a message naming `expected`, and
# leave no `output` behind.
function(expect_refusal name status err expected output)
  # CMake wraps its messages: compare with the lines joined.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  string(FIND "${err}" "${expected}" at)
  if(status EQUAL 0 OR at EQUAL -1 OR EXISTS ${output})
    message(SEND_ERROR "${name}: expected a failure naming \"${expected}\", got status "
                       "${status}: ${err}")
    math(EXPR missed "${failures} + 1")
    set(failures ${missed} PARENT_SCOPE)
  endif()
endfunction()

function(report_cases total)
  math(EXPR passed "${total} - ${failures}")
  message(STATUS "${passed} of ${total} cases as expected")
endfunction()
