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
