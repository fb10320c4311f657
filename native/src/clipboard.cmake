# The clipboard modules of snipdock_lib; included by this directory's CMakeLists.txt.
target_sources(snipdock_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_tracking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_poller.cpp)
target_link_libraries(snipdock_lib PUBLIC snipdock_plugin_clipboard_manager snipdock_plugin_image OpenSSL::Crypto)
