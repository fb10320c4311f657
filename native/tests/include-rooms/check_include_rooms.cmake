# Checks the quoted includes of a native tree against its rooms.
#   cmake -DROOT=<native dir> -P check_include_rooms.cmake
# Prints one line per broken include ("<file>:<line>: <why>") and fails if
# there is any.
#
# The rooms, lowest first; a room may include its own headers and those of
# rooms below it, never one above:
#   platform <- framework <- plugins/<name> <- manifest <- src <- app
# - A plugin includes no other plugin, except plugins/support: the helpers the
#   facilities share, which itself includes no plugin.
# - tools/<name> (build-time host programs) include only themselves; the
#   manifest's generator and the tests may use their headers.
# - tests/<suite> may include any product room and tests/support, not another
#   suite; tests/support includes none of the product's rooms.
# - A header named *_impl.hpp holds the state a room's sources share behind
#   its public header: only files of its own room include it.
# Includes are written from native/ ("framework/ipc.hpp"). A bare name that no
# file of the tree carries is a generated header or a fixture from the
# target's own private include directories, which no other room can see.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "ROOT must name the native directory to check")
endif()

# The room of a path below ROOT (or of an include name), empty if none.
function(room_of path out)
  set(room "")
  if(path MATCHES "^(platform|framework|manifest|src|app)/")
    set(room "${CMAKE_MATCH_1}")
  elseif(path MATCHES "^(plugins|tools|tests)/([^/]+)/")
    set(room "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  endif()
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

function(level_of room out)
  set(level -1)
  if(room STREQUAL "platform")
    set(level 0)
  elseif(room STREQUAL "framework")
    set(level 1)
  elseif(room MATCHES "^plugins/")
    set(level 2)
  elseif(room STREQUAL "manifest")
    set(level 3)
  elseif(room STREQUAL "src")
    set(level 4)
  elseif(room STREQUAL "app")
    set(level 5)
  endif()
  set(${out} ${level} PARENT_SCOPE)
endfunction()

# Sets `out` to the reason `from` may not include `to`, or empty.
function(refusal from to out)
  set(why "")
  if(from STREQUAL to)
  elseif(from MATCHES "^tools/")
    set(why "${from} is a host tool and includes only itself")
  elseif(to MATCHES "^tools/")
    if(NOT (from STREQUAL "manifest" OR (from MATCHES "^tests/" AND NOT from STREQUAL "tests/support")))
      set(why "only the manifest's generator and the tests may use ${to}")
    endif()
  elseif(from STREQUAL "tests/support")
    set(why "tests/support includes none of the product's rooms or suites")
  elseif(from MATCHES "^tests/")
    if(to MATCHES "^tests/" AND NOT to STREQUAL "tests/support")
      set(why "a suite does not include another suite (${to}): shared helpers go in tests/support")
    endif()
  elseif(to MATCHES "^tests/")
    set(why "product code does not include tests")
  elseif(from MATCHES "^plugins/" AND to MATCHES "^plugins/")
    if(NOT to STREQUAL "plugins/support")
      set(why "a plugin does not include another plugin (${to}): share through the framework or plugins/support")
    endif()
  else()
    level_of("${from}" from_level)
    level_of("${to}" to_level)
    if(NOT to_level LESS from_level)
      set(why "${from} may not include ${to}: the direction is platform <- framework <- plugins <- manifest <- src <- app")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${ROOT}"
  "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h" "${ROOT}/*.c" "${ROOT}/*.inl")
list(SORT sources)
# Every file name of the tree, to tell a bare include of one of ours from a generated one.
set(names "")
foreach(file IN LISTS sources)
  get_filename_component(name "${file}" NAME)
  list(APPEND names "${name}")
endforeach()

set(broken 0)
foreach(file IN LISTS sources)
  room_of("${file}" from)
  if(from STREQUAL "")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${ROOT}/${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(why "")
    if(name MATCHES "(^|/)\\.\\.?/")
      set(why "\"${name}\" is relative: write it from native/")
    elseif(name MATCHES "/")
      room_of("${name}" to)
      if(to STREQUAL "")
        set(why "\"${name}\" is not written from native/")
      else()
        refusal("${from}" "${to}" why)
        if(NOT why AND name MATCHES "_impl\\.hpp$" AND NOT from STREQUAL to)
          set(why "\"${name}\" is private to ${to}: include its public header")
        endif()
      endif()
    elseif(EXISTS "${ROOT}/${dir}/${name}")
      set(why "write \"${dir}/${name}\", from native/")
    else()
      list(FIND names "${name}" found)
      if(NOT found EQUAL -1)
        set(why "\"${name}\" names a header of another directory: write it from native/")
      endif()
    endif()
    if(why)
      message(NOTICE "${file}:${number}: ${why}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
endforeach()

if(broken GREATER 0)
  message(FATAL_ERROR "${broken} include(s) break the room rules of ${ROOT}")
endif()
