# The hardening Debian builds its packages with: fortified libc calls, stack
# protector, position-independent executables and a read-only GOT bound at
# start (full RELRO). On for the release and package builds; off where it
# would only get in the way (sanitizers, fuzzers, coverage of debug builds).
# The PE/COFF linker of the Windows build knows none of the ELF options.
option(HOSTLOOM_HARDENING "Build with Debian's hardening flags" OFF)
if(NOT HOSTLOOM_HARDENING OR WIN32)
  return()
endif()
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Fortification needs optimisation, which every build type that turns this on
# has; a distribution's own -D_FORTIFY_SOURCE is replaced, not redefined.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)
