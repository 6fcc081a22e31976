# Runs zi-engine motion-job with ARGS once on the processor and once with EXTRA (the GPU options),
# and passes when the GPU run prints the processor run's lines followed by EXPECT_TAIL's lines (an
# error log line of an injected failure before them aside).
separate_arguments(args UNIX_COMMAND "${ARGS}")
separate_arguments(extra UNIX_COMMAND "${EXTRA}")
execute_process(COMMAND ${ZI_ENGINE} motion-job ${args} OUTPUT_VARIABLE processor RESULT_VARIABLE rc1)
execute_process(COMMAND ${ZI_ENGINE} motion-job ${args} ${extra} OUTPUT_VARIABLE device RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "exit codes ${rc1} and ${rc2}")
endif()
# The error log's line of an injected failure comes before the results.
string(REGEX REPLACE "^GPU error at [^\n]*\n" "" device "${device}")
string(REGEX REPLACE "gpu_error_flag: [0-9]+\ngpu_launches: [0-9]+\n" "" stripped "${device}")
if(NOT stripped STREQUAL processor)
  message(FATAL_ERROR "the neighbour lines differ:\n${processor}\n---\n${device}")
endif()
if(NOT device MATCHES "${EXPECT_TAIL}")
  message(FATAL_ERROR "missing ${EXPECT_TAIL} in:\n${device}")
endif()
