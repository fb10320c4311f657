# The last step of `make bench`: fails, naming them, when any program failed.
# Run: cmake -DFAILURES=<file> -P report-failures.cmake
if(EXISTS "${FAILURES}")
  file(READ "${FAILURES}" failed)
  message(FATAL_ERROR "bench programs that failed:\n${failed}")
endif()
