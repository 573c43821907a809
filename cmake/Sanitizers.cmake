# HOSTLOOM_SANITIZE: empty, "address,undefined" or "thread".
set(HOSTLOOM_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(HOSTLOOM_SANITIZE)
  add_compile_options(-fsanitize=${HOSTLOOM_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${HOSTLOOM_SANITIZE})
  if(HOSTLOOM_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
