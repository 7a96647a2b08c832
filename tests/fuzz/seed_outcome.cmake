# Replays one worker seed and checks that it still gets as far as its name says:
#   cmake -DREPLAY=<replay_worker> -DSEED=<file> "-DEXPECT=line|line..." -P seed_outcome.cmake
# Each expected line must be one whole line of what the worker target prints under
# KORVEX_FUZZ_VERBOSE ("notification C, V" for every notification but progress, "final
# notification C, V" for the last); the replay itself must pass as well.
execute_process(COMMAND ${CMAKE_COMMAND} -E env KORVEX_FUZZ_VERBOSE=1 ${REPLAY} ${SEED}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SEED}: the replay failed (${rc})\n${out}${err}")
endif()
set(lines "\n${err}")
string(REPLACE "|" ";" expected "${EXPECT}")
list(REMOVE_ITEM expected "-")
foreach(line IN LISTS expected)
  string(FIND "${lines}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SEED}: no line \"${line}\" in what the worker told:${lines}")
  endif()
endforeach()
message(STATUS "${SEED}: ${EXPECT}")
