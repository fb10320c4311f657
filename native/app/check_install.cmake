# An installation into an empty prefix holds what the installed executable
# needs and what the desktop shows of it: the web-process extension where
# the executable looks for it (a folder beside itself), the desktop entry, and
# each PNG icon the application description lists, in the icon theme folder
# of its size (WxH.png in WxH, WxH@2x.png in WxH@2).
#   -DBUILD=<build tree> -DPREFIX=<empty directory> -DDESCRIPTION=<application.json.in>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(missing "")
macro(expect path)
  if(NOT EXISTS ${PREFIX}/${path})
    list(APPEND missing ${path})
  endif()
endmacro()

expect(bin/snipdock)
expect(bin/web-extensions/webview-app-extension.so)
expect(share/applications/dev.snipdock.app.desktop)

file(READ ${DESCRIPTION} description)
string(REGEX MATCH "\"icons\": *\\[[^]]*\\]" icons "${description}")
string(REGEX MATCHALL "icons/[^\"]+\\.png" pngs "${icons}")
if(pngs STREQUAL "")
  message(FATAL_ERROR "${DESCRIPTION} lists no PNG icons")
endif()
foreach(png ${pngs})
  string(REGEX REPLACE "^icons/(.+)\\.png$" "\\1" size ${png})
  string(REPLACE "@2x" "@2" size ${size})
  expect(share/icons/hicolor/${size}/apps/dev.snipdock.app.png)
endforeach()

if(missing)
  string(REPLACE ";" "\n  " listed "${missing}")
  message(FATAL_ERROR "the installation in ${PREFIX} lacks:\n  ${listed}")
endif()
file(REMOVE_RECURSE ${PREFIX})
