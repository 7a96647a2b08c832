# What a Debian or Ubuntu user expects of the package beside the programs: manual pages
# made from each program's --help at build time (help2man), bash and zsh completion of
# korvex-cli, the station's systemd unit (not enabled), AppStream metainfo, the copyright
# file and the changelog. Included by cmake/install.cmake.
set(KORVEX_PACKAGE_MAINTAINER "Korvex firmware updater maintainers <korvex-update@example.org>" CACHE STRING
    "Maintainer of the Debian package and its changelog: Name <address> (a release setting)")
set(KORVEX_PUBLISHER "Korvex firmware updater" CACHE STRING
    "Publisher named by the AppStream metainfo (and the Windows installer's Apps entry)")
set(KORVEX_HOMEPAGE_URL "https://example.org/korvex-update" CACHE STRING
    "Home page of the program (Debian package, AppStream metainfo; a release setting)")
set(KORVEX_SCREENSHOT_URL "${KORVEX_HOMEPAGE_URL}/linux-done.png" CACHE STRING
    "Where software centres fetch the screenshot (docs/linux-done.png, published with a release)")
set(KORVEX_APPSTREAM_ID "org.example.korvex_update" CACHE STRING
    "AppStream component id: the publisher's domain reversed, then the program (a release setting)")

set(KORVEX_DEB_VERSION ${PROJECT_VERSION})
if(KORVEX_SYNTHETIC_IMAGES)
  # Sorts before the release of the same version, and says what it is.
  set(KORVEX_DEB_VERSION "${PROJECT_VERSION}~synthetic")
endif()
# The version is the release date (YYYY.MM.DD): the date of the changelog and the release.
string(REPLACE "." "-" KORVEX_RELEASE_DATE "${PROJECT_VERSION}")
string(REGEX REPLACE "-([0-9])$" "-0\\1" KORVEX_RELEASE_DATE "${KORVEX_RELEASE_DATE}")
string(REGEX REPLACE "-([0-9])-" "-0\\1-" KORVEX_RELEASE_DATE "${KORVEX_RELEASE_DATE}")
execute_process(COMMAND date -u -R -d "${KORVEX_RELEASE_DATE} 12:00:00" OUTPUT_VARIABLE KORVEX_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KORVEX_LINUX_FILES ${PROJECT_BINARY_DIR}/linux-files)
set(KORVEX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/korvex-update)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${KORVEX_DOC_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${KORVEX_LINUX_FILES}/changelog @ONLY)
# Debian wants the changelog and the manual pages compressed, without a time stamp (-n).
find_program(KORVEX_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${KORVEX_LINUX_FILES}/changelog.gz
                   COMMAND ${KORVEX_GZIP} -9nf -k ${KORVEX_LINUX_FILES}/changelog
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog.in VERBATIM)
set(KORVEX_LINUX_OUTPUTS ${KORVEX_LINUX_FILES}/changelog.gz)
install(FILES ${KORVEX_LINUX_FILES}/changelog.gz DESTINATION ${KORVEX_DOC_DIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvex-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvex-cli)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvex-cli.zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _korvex-cli)

set(KORVEX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of the station's systemd unit, relative to the install prefix (systemd reads /usr/lib/systemd/system)")
# Installed only: nothing in the package enables or starts it (README: the station).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvex-station.service DESTINATION ${KORVEX_SYSTEMD_UNIT_DIR})

if(TARGET korvex-update)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korvex-update.metainfo.xml.in
                 ${KORVEX_LINUX_FILES}/${KORVEX_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${KORVEX_LINUX_FILES}/${KORVEX_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Manual pages: help2man runs each program with --help and --version when it is built, so a
# page says what the program says. Without help2man (or when the programs cannot run here)
# there are none.
find_program(KORVEX_HELP2MAN help2man)
if(KORVEX_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(korvex-update_MAN_NAME "firmware updater window for Korvex data loggers")
  set(korvex-cli_MAN_NAME "update the firmware of Korvex data loggers from a terminal")
  set(korvex-sim_MAN_NAME "simulated Korvex data logger on a pseudo-terminal")
  foreach(program korvex-update korvex-cli korvex-sim)
    if(TARGET ${program})
      set(page ${KORVEX_LINUX_FILES}/${program}.1)
      add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${KORVEX_HELP2MAN} --no-info --section=1 "--name=${${program}_MAN_NAME}"
                "--include=${CMAKE_CURRENT_LIST_DIR}/see-also.h2m" --output=${page} $<TARGET_FILE:${program}>
        COMMAND ${KORVEX_GZIP} -9nf -k ${page}
        DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/see-also.h2m
        COMMENT "Manual page ${program}.1 from ${program} --help" VERBATIM)
      list(APPEND KORVEX_LINUX_OUTPUTS ${page}.gz)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
else()
  message(STATUS "help2man not found (or cross build): no manual pages")
endif()
add_custom_target(korvex_linux_files ALL DEPENDS ${KORVEX_LINUX_OUTPUTS})
