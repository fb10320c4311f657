# The installed desktop entry: valid for the desktop's own validator, and the
# one place the link scheme is declared (the desktop opens such links by
# launching us with the link, which the running instance then takes).
execute_process(COMMAND desktop-file-validate ${ENTRY} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate refused ${ENTRY}:\n${out}")
endif()
file(STRINGS ${ENTRY} lines)
foreach(expected "MimeType=x-scheme-handler/snipdock;" "Exec=snipdock %u")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ENTRY} lacks the line ${expected}")
  endif()
endforeach()
