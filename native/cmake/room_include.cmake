# Needs SNIPDOCK_NATIVE_ROOT (the native/ directory).
# Includes are written from native/ ("framework/ipc.hpp", "plugins/store/store.hpp").
# Each room gets an include root of its own in the build tree that holds a link
# to that room only, so a target sees the rooms it links and no others: a lower
# room that includes a higher one fails to compile instead of working by luck.
#   snipdock_room_include(<target> <PUBLIC|PRIVATE|INTERFACE> <room path below native/>)
function(snipdock_room_include target scope room)
  string(REPLACE "/" "-" key "${room}")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  get_filename_component(parent ${root}/${room} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${SNIPDOCK_NATIVE_ROOT}/${room} ${root}/${room} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
