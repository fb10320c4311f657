# Turns a text file into a header with one constexpr string (run at build time).
file(READ ${INPUT} CONTENT)
string(FIND "${CONTENT}" ")EMBEDDED_TEXT\"" CLASH)
if(NOT CLASH EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "#pragma once\ninline constexpr const char* ${NAME} = R\"EMBEDDED_TEXT(${CONTENT})EMBEDDED_TEXT\";\n")
