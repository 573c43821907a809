# Every target builds with -Wall -Wextra. Warnings fail the build only where
# we ask for it (the presets set HOSTLOOM_WERROR): a user building with
# another compiler or optimisation level should not be stopped by a warning
# that compiler invents.
option(HOSTLOOM_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(HOSTLOOM_WERROR)
  add_compile_options(-Werror)
endif()
