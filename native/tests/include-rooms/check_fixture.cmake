# Runs the room check on a fixture tree and compares what it reports with the
# expected list: every wrong include is named, the allowed ones are not, and
# the check fails.
#   cmake -DCHECK=<check script> -DFIXTURE=<tree> -DEXPECTED=<file> -P check_fixture.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with wrong includes:\n${err}")
endif()
string(REPLACE "\n" ";" lines "${err}")
set(reported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ]+:[0-9]+: ")
    list(APPEND reported "${line}")
  endif()
endforeach()
file(STRINGS ${EXPECTED} expected)
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n  " reported_text "${reported}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "the check reported\n  ${reported_text}\nexpected\n  ${expected_text}")
endif()
message(STATUS "the check refused the ${FIXTURE} tree for exactly the expected includes")
