# The guard values A and B of the switch, erase-block and closing frames, as the logger's
# firmware expects them: a build setting (KORVEX_GUARD_A, KORVEX_GUARD_B) beside the
# access code. The updater and the simulated logger both take them from the INTERFACE
# target korvex_maker_data, so that the simulated logger always fits the build.
function(korvex_byte_setting name)
  set(value "${${name}}")
  if(value MATCHES "^0[xX]([0-9A-Fa-f]?[0-9A-Fa-f])$")
    math(EXPR number "0x${CMAKE_MATCH_1}")
  elseif(value MATCHES "^[0-9]+$" AND value LESS_EQUAL 255)
    set(number ${value})
  else()
    message(FATAL_ERROR "${name} must be a byte (0 to 255, or 0x00 to 0xFF), not '${value}'")
  endif()
  set(${name}_NUMBER ${number} PARENT_SCOPE)
endfunction()

korvex_byte_setting(KORVEX_GUARD_A)
korvex_byte_setting(KORVEX_GUARD_B)
add_library(korvex_maker_data INTERFACE)
target_compile_definitions(korvex_maker_data INTERFACE KORVEX_GUARD_A=${KORVEX_GUARD_A_NUMBER}
                                                       KORVEX_GUARD_B=${KORVEX_GUARD_B_NUMBER})

# The USB identity of the loggers' adapters (vendor and product ID, four hexadecimal digits
# each, and optionally the product string that the adapter reports): the udev rule gives
# the user at the seat access only to these adapters and keeps ModemManager off them. The
# synthetic build uses FTDI's default identity of an FT232R, 0403:6001, which every such
# cable carries that its maker has not programmed: a release sets the loggers' own.
set(KORVEX_USB_VENDOR_ID "0403" CACHE STRING "USB vendor ID of the loggers' serial adapters: four hexadecimal digits")
set(KORVEX_USB_PRODUCT_ID "6001" CACHE STRING "USB product ID of the loggers' serial adapters: four hexadecimal digits")
set(KORVEX_USB_PRODUCT "" CACHE STRING "Product string of the loggers' serial adapters (empty: any)")
foreach(name KORVEX_USB_VENDOR_ID KORVEX_USB_PRODUCT_ID)
  if(NOT ${name} MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "${name} must be four hexadecimal digits, not '${${name}}'")
  endif()
  # udev compares the sysfs text, which the kernel writes in lower case.
  string(TOLOWER "${${name}}" ${name}_TEXT)
endforeach()
# Printable ASCII only, and nothing that udev reads as a pattern or the end of the value.
if(NOT KORVEX_USB_PRODUCT STREQUAL "" AND NOT KORVEX_USB_PRODUCT MATCHES "^[] !#-)+->@-Z^-~]+$")
  message(FATAL_ERROR "KORVEX_USB_PRODUCT must be printable ASCII without \", \\, *, ? and [, not '${KORVEX_USB_PRODUCT}'")
endif()
if(KORVEX_USB_PRODUCT STREQUAL "")
  set(KORVEX_USB_PRODUCT_MATCH "")
  set(KORVEX_USB_IDENTITY_TEXT "${KORVEX_USB_VENDOR_ID_TEXT}:${KORVEX_USB_PRODUCT_ID_TEXT}")
else()
  set(KORVEX_USB_PRODUCT_MATCH "ATTRS{product}==\"${KORVEX_USB_PRODUCT}\", ")
  set(KORVEX_USB_IDENTITY_TEXT "${KORVEX_USB_VENDOR_ID_TEXT}:${KORVEX_USB_PRODUCT_ID_TEXT} \"${KORVEX_USB_PRODUCT}\"")
endif()
if(KORVEX_USB_VENDOR_ID_TEXT STREQUAL "0403" AND KORVEX_USB_PRODUCT_ID_TEXT STREQUAL "6001")
  string(APPEND KORVEX_USB_IDENTITY_TEXT ", FTDI's default identity: the synthetic build's, not a logger's own")
endif()
# The same identity for the programs: --all and --watch take only these adapters.
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvex_usb_identity.h.in
               ${CMAKE_BINARY_DIR}/generated/korvex_usb_identity.h @ONLY)
target_include_directories(korvex_maker_data INTERFACE ${CMAKE_BINARY_DIR}/generated)
# The udev rule with this identity, installed by cmake/install.cmake and checked by the
# tests (tests/link).
if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/link/70-korvex-serial.rules.in ${CMAKE_BINARY_DIR}/link/70-korvex-serial.rules
                 @ONLY)
  set(KORVEX_UDEV_RULE ${CMAKE_BINARY_DIR}/link/70-korvex-serial.rules)
endif()
