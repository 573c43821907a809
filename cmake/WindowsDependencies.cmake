# The Windows build uses the host's header-only libraries: Boost (Asio,
# Beast, unordered) and fmt in header-only mode. Only their own folders are
# put on the include path, through links in the build tree, so nothing else
# from the host's /usr/include reaches the cross compiler.
set(HOSTLOOM_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host keeps the Boost and fmt headers")
set(hostloom_header_dir ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${hostloom_header_dir})
foreach(library boost fmt)
  if(NOT EXISTS ${HOSTLOOM_HOST_INCLUDE_DIR}/${library})
    message(FATAL_ERROR "${HOSTLOOM_HOST_INCLUDE_DIR}/${library} is missing: install the ${library} headers")
  endif()
  file(CREATE_LINK ${HOSTLOOM_HOST_INCLUDE_DIR}/${library} ${hostloom_header_dir}/${library} SYMBOLIC)
endforeach()

add_library(hostloom_host_boost INTERFACE)
target_include_directories(hostloom_host_boost SYSTEM INTERFACE ${hostloom_header_dir})
add_library(Boost::headers ALIAS hostloom_host_boost)

add_library(hostloom_host_fmt INTERFACE)
target_include_directories(hostloom_host_fmt SYSTEM INTERFACE ${hostloom_header_dir})
target_compile_definitions(hostloom_host_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS hostloom_host_fmt)

# Windows 10 and later; no min/max macros; Asio's sockets need Winsock.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
link_libraries(ws2_32 mswsock)
# One self-contained executable: no libstdc++, libgcc or winpthread DLLs.
add_link_options(-static)
