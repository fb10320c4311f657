# The clipboard modules of snipdock_lib_base; included by this directory's CMakeLists.txt.
target_sources(snipdock_lib_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_tracking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_poller_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_poller_reuse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_poller_task.cpp)
target_link_libraries(snipdock_lib_base PUBLIC snipdock_plugin_clipboard_manager OpenSSL::Crypto)
