# The one version of every program, from project(VERSION): a generated header
# (korvex_version.h) behind the INTERFACE target korvex_version, and for Windows programs
# the version resource korvex_versioninfo.rc that their resource scripts include.
# Included after firmware/, which tells whether the built-in images are the synthetic ones.
if(KORVEX_SYNTHETIC_IMAGES)
  set(KORVEX_SYNTHETIC_IMAGES_01 1)
else()
  set(KORVEX_SYNTHETIC_IMAGES_01 0)
endif()
set(KORVEX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvex_version.h.in ${KORVEX_GENERATED_DIR}/korvex_version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvex_versioninfo.rc.in ${KORVEX_GENERATED_DIR}/korvex_versioninfo.rc
               COPYONLY)
add_library(korvex_version INTERFACE)
target_include_directories(korvex_version INTERFACE ${KORVEX_GENERATED_DIR})
