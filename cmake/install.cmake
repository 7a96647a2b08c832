# Installation (cmake --install) and the Debian package (CPack), for whichever programs
# this build has: korvex-update only where the window is built. On Linux also the desktop
# entry with the program's icon, and the udev rule of the logger's USB serial adapter.
include(GNUInstallDirs)

set(KORVEX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Folder of the udev rule, relative to the install prefix (udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d)")
# cpack installs what scripts/package.sh built; it need not build the tests as well.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A program that honours the test variables (a substitute worker, a fake sysfs tree) must
# never be installed: run as root with a user's environment it would start what the user
# names. Only the test builds have them; the release preset and the packages do not.
if(KORVEX_TEST_HOOKS)
  install(CODE "message(FATAL_ERROR \"this build has the test hooks (KORVEX_TEST_HOOKS): install from the release preset or scripts/package.sh\")")
endif()

foreach(program korvex-update korvex-cli korvex-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(NOT WIN32)
  if(TARGET korvex-update)
    install(FILES ${PROJECT_SOURCE_DIR}/ui/res/korvex-update.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/ui/res/korvex-update.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  endif()
  install(FILES ${KORVEX_UDEV_RULE} DESTINATION ${KORVEX_UDEV_RULES_DIR})
  include(${PROJECT_SOURCE_DIR}/packaging/linux/linux_files.cmake)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME korvex-update)
  set(CPACK_PACKAGE_VENDOR "Korvex firmware updater")
  set(CPACK_PACKAGE_CONTACT "${KORVEX_PACKAGE_MAINTAINER}")
  # Debian keeps a synopsis under 80 characters, the synthetic build's note included.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for Korvex data loggers")
  set(CPACK_PACKAGE_VERSION ${KORVEX_DEB_VERSION})
  if(KORVEX_SYNTHETIC_IMAGES)
    string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (SYNTHETIC images: not a release)")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVEX_HOMEPAGE_URL}")
  # The programs in the package carry no symbols (lintian: unstripped-binary-or-object).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Brings the firmware of a Korvex data logger up to date over its USB serial\n adapter: korvex-update (window), korvex-cli (terminal) and korvex-sim (a\n simulated logger). The udev rule gives the user at the seat access to\n FTDI-type USB serial adapters and keeps ModemManager off them.")
  # The shared libraries the programs need (Qt 6, the C++ runtime) become dependencies.
  find_program(KORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KORVEX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # The station's unit: systemd is told of it, a running station is stopped before removal
  # and restarted after an upgrade; nothing enables or starts it.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
      ${PROJECT_SOURCE_DIR}/packaging/linux/prerm ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  include(CPack)
endif()
