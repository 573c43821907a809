# The Debian package: `cmake --preset package && cmake --build --preset package
# --target package` (scripts/package.sh) writes build/package/hostloom_<version>_<arch>.deb.
# Its version is the project version, which `hostloom --version` prints too.
# The package always serves the chart library itself, and ships the man pages
# built from docs/man/*.scd (scdoc), the README, the copyright file, the
# chart library's licences and the menu entry. Its postinst gives the binary
# to the group hostloom with the capture capabilities (packaging/debian).
option(HOSTLOOM_PACKAGE "Build the man pages and the Debian package (needs scdoc, dpkg-dev)" OFF)
if(NOT HOSTLOOM_PACKAGE)
  return()
endif()
if(NOT HOSTLOOM_EMBED_ECHARTS)
  message(FATAL_ERROR "HOSTLOOM_PACKAGE needs HOSTLOOM_EMBED_ECHARTS: the package's page "
                      "loads its chart library from Hostloom itself.")
endif()
find_program(HOSTLOOM_SCDOC scdoc REQUIRED)
find_program(HOSTLOOM_GZIP gzip REQUIRED)

set(man_dir ${PROJECT_BINARY_DIR}/man)
set(man_pages)
foreach(page hostloom hostloom-replay)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.scd)
  set(roff ${man_dir}/${page}.1)
  # Compressed without a name or a time stamp, as Debian wants man pages.
  add_custom_command(
    OUTPUT ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && \"$3\" -9nf \"$2\"" ${HOSTLOOM_SCDOC} ${source}
            ${roff} ${HOSTLOOM_GZIP}
    DEPENDS ${source}
    COMMENT "Man page ${page}(1)"
    VERBATIM)
  list(APPEND man_pages ${roff}.gz)
endforeach()
# A native package's changelog is the Debian changelog itself, compressed
# like the man pages.
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND sh -c "\"$0\" -9nc < \"$1\" > \"$2\"" ${HOSTLOOM_GZIP}
          ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Debian changelog"
  VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${man_pages} ${changelog})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(doc_dir ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NOTICE
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
        DESTINATION ${doc_dir})
set(npm_dir ${HOSTLOOM_ECHARTS_DIR}/..)
install(FILES ${HOSTLOOM_ECHARTS_DIR}/LICENSE ${HOSTLOOM_ECHARTS_DIR}/NOTICE
              ${HOSTLOOM_ECHARTS_DIR}/licenses/LICENSE-d3
        DESTINATION ${doc_dir}/echarts)
install(FILES ${npm_dir}/zrender/LICENSE DESTINATION ${doc_dir}/echarts RENAME LICENSE-zrender)
install(FILES ${npm_dir}/tslib/LICENSE.txt DESTINATION ${doc_dir}/echarts RENAME LICENSE-tslib)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/hostloom.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The menu entry runs hostloom --reuse through this, which explains instead
# when the user may not run it.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/hostloom-menu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/hostloom)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/join-the-group.html DESTINATION ${doc_dir})
# Debian 12 keeps the units of packages in /lib; installed, never enabled.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/hostloom.service
        DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/hostloom.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
# Plain strip keeps the compiler's .comment and .note sections, which
# Debian's own strip step removes; the binaries are installed (and stripped)
# by the time this runs, since it comes after every module's rules.
find_program(HOSTLOOM_STRIP NAMES strip REQUIRED)
install(CODE "
  foreach(program hostloom hostloom-replay)
    execute_process(COMMAND \"${HOSTLOOM_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
set(CPACK_PACKAGE_CONTACT "Hostloom maintainers <maintainers@hostloom.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live graph of which hosts on the network talk to which")
# CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Hostloom captures packets on one network interface with libpcap, folds them
into a graph of hosts and conversations (protocol, destination port, packet
count) and draws it live in a page it serves itself on a loopback port.
.
Members of the group hostloom may run it and capture without sudo. The
package also holds hostloom-replay, which runs a capture file through the
same pipeline.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libpcap, fmt and the C++ runtime come from dpkg-shlibdeps; the postinst
# needs addgroup and setcap; the browser opens through xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, ieee-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
