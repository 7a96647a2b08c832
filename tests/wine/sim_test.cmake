# How the Windows programs meet the simulated logger under Wine: korvex_sim_test, used by
# tests/wine and by the Win32 window tests in tests/ui/win32.
# The simulator is built by the native build (scripts/test.sh builds it first).
set(KORVEX_SIM_PROGRAM "${PROJECT_SOURCE_DIR}/build/default/sim/korvex-sim" CACHE FILEPATH
    "korvex-sim of a native build: the simulated logger of the Windows serial tests")

# korvex_sim_test(NAME name PORT COMn [DISPLAY] [SCREEN WxHxD] [DPI dpi] [SIM option...]
#                 [INTERN code] [EXPECT status] [EXPECT_LINES line...] COMMAND program arg...)
# DISPLAY: the program shows windows; it runs on a virtual display of its own (Xvfb) with
# a window manager (run_on_display.sh), of the SCREEN size if given. DPI: the scale Wine
# gives the program.
function(korvex_sim_test)
  cmake_parse_arguments(T "DISPLAY" "NAME;PORT;INTERN;EXPECT;SCREEN;DPI" "SIM;EXPECT_LINES;COMMAND" ${ARGN})
  set(runner_options "")
  if(T_INTERN)
    list(APPEND runner_options --intern ${T_INTERN})
  endif()
  if(T_DPI)
    list(APPEND runner_options --dpi ${T_DPI})
  endif()
  if(DEFINED T_EXPECT)
    list(APPEND runner_options --expect ${T_EXPECT})
  endif()
  foreach(line IN LISTS T_EXPECT_LINES)
    list(APPEND runner_options --expect-line ${line})
  endforeach()
  set(display "")
  set(labels "e2e;wine")
  if(T_DISPLAY)
    set(display bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_on_display.sh)
    if(T_SCREEN)
      set(display ${CMAKE_COMMAND} -E env KORVEX_SCREEN=${T_SCREEN} ${display})
    endif()
    set(labels "e2e;wine;ui")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${display} bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_with_sim.sh ${runner_options}
                   ${KORVEX_SIM_PROGRAM} ${T_PORT} ${T_SIM} -- ${T_COMMAND})
  # RUN_SERIAL: the runner stops wineserver, which would end any other Wine program.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" RUN_SERIAL TRUE SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()
