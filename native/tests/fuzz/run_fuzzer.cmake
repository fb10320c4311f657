# Runs one fuzz target over its seed corpus and then on mutations.
#   -DFUZZER=<executable> -DSEEDS=<seed corpus> -DWORK=<scratch directory>
#   -DRUNS=<inputs>   bounded and repeatable (fixed random seed)    (make test)
#   -DSECONDS=<s>     timed, a new random seed each time            (make fuzz)
# New interesting inputs go to WORK/corpus, never into the seeds; a crash, a
# leak, a hang or an oversized allocation ends the run with a failure and the
# input is written into SEEDS, where it becomes a regression case.
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "fuzz target ${FUZZER} was not built")
endif()
if(NOT IS_DIRECTORY "${SEEDS}")
  message(FATAL_ERROR "no seed corpus at ${SEEDS}")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")

# -timeout: one input taking longer is a hang; -rss_limit_mb and
# -malloc_limit_mb: a header that makes the parser ask for gigabytes fails.
set(args -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1
    "-artifact_prefix=${SEEDS}/")
if(DEFINED SECONDS)
  list(APPEND args -max_total_time=${SECONDS})
else()
  list(APPEND args -runs=${RUNS} -seed=1)
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "${FUZZER}" ${args} "${WORK}/corpus" "${SEEDS}"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (status ${status}); the input that failed is in ${SEEDS}")
endif()
