# Manual pages, the files Debian expects in /usr/share/doc/wirepost, the AppStream metainfo,
# and the Debian package that CPack makes of the installed tree:
#   cmake --build build --target package   ->  build/wirepost_<version>-<revision>_<arch>.deb
# The version is the project version (CMakeLists.txt); nothing else names it. A new version
# wants its own entry in packaging/changelog.Debian.in (the top entry takes the version) and
# its release date in the metainfo.

set(WIREPOST_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(WIREPOST_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(WIREPOST_MAINTAINER "WirePost 開発グループ <wirepost@wirepost.example>")
set(WIREPOST_HOMEPAGE "http://www.wirepost.example/")
set(WIREPOST_MAN_PAGES wirepost.1 wirepost-zmodem.1 wirepost-modem.1)
find_program(WIREPOST_GZIP gzip REQUIRED)

# Debian installs manual pages and changelogs compressed at the highest level, without the
# file's name and time (gzip -9n), so that two builds of one source give the same package.
function(wirepost_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${WIREPOST_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()

set(packaging_outputs)
foreach(page ${WIREPOST_MAN_PAGES})
  wirepost_gzip(${WIREPOST_PACKAGING_DIR}/man/${page} ${WIREPOST_PACKAGING_OUT}/${page}.gz)
  list(APPEND packaging_outputs ${WIREPOST_PACKAGING_OUT}/${page}.gz)
  install(FILES ${WIREPOST_PACKAGING_OUT}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's version: the project version and a Debian revision, which counts changes of
# the packaging alone (back to 1 with each new project version).
set(WIREPOST_DEB_RELEASE 1)
set(WIREPOST_DEB_VERSION ${PROJECT_VERSION}-${WIREPOST_DEB_RELEASE})
configure_file(${WIREPOST_PACKAGING_DIR}/changelog.Debian.in
  ${WIREPOST_PACKAGING_OUT}/changelog.Debian @ONLY)
wirepost_gzip(${WIREPOST_PACKAGING_OUT}/changelog.Debian
  ${WIREPOST_PACKAGING_OUT}/changelog.Debian.gz)
list(APPEND packaging_outputs ${WIREPOST_PACKAGING_OUT}/changelog.Debian.gz)
add_custom_target(wirepost_packaging_files ALL DEPENDS ${packaging_outputs})

set(WIREPOST_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/wirepost)
install(FILES ${WIREPOST_PACKAGING_OUT}/changelog.Debian.gz
  ${WIREPOST_PACKAGING_DIR}/copyright DESTINATION ${WIREPOST_DOC_DIR})
# The repository's README, as the package's README.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${WIREPOST_DOC_DIR} RENAME README)

# The metainfo names no home page: the project has none that a validator could reach.
configure_file(${WIREPOST_PACKAGING_DIR}/example.wirepost.WirePost.metainfo.xml.in
  ${WIREPOST_PACKAGING_OUT}/example.wirepost.WirePost.metainfo.xml @ONLY)
install(FILES ${WIREPOST_PACKAGING_OUT}/example.wirepost.WirePost.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. Its Depends come from the shared libraries the programs link
# (dpkg-shlibdeps, from dpkg-dev), plus the Qt platform plugins, which Qt loads at run time
# and which the windowed program cannot start without.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirepost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WIREPOST_DEB_RELEASE})
set(CPACK_PACKAGE_CONTACT ${WIREPOST_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "WirePost 開発グループ")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files to another PC through modems or a network modem")
set(CPACK_PACKAGE_DESCRIPTION [[
WirePost sends files from one PC to another over a telephone line through a
Hayes-compatible modem on each side, over a serial cable, or over its built-in
network modem, which carries the call over TCP. The same program runs on both
machines: the receiver answers, the sender dials and hands the files over with
ZMODEM. Its texts are Japanese.
.
The package also holds wirepost-zmodem, ZMODEM on standard input and output or
on a serial device, and wirepost-modem, the network modem on a pseudo-terminal
for any serial program.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WIREPOST_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WIREPOST_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lrzsz")
include(CPack)
