# The variables that make the webview trust the stand-ins' certificate and the
# updater trust the run's signing key and CA (and ask another manifest
# address) are read by the test executable
# only; the release executable must not contain them.
foreach(name SNIPDOCK_TEST_TLS_CERT SNIPDOCK_TEST_UPDATER_PUBKEY SNIPDOCK_TEST_UPDATER_CA
             SNIPDOCK_TEST_UPDATER_ENDPOINT)
  file(STRINGS "${E2E}" in_test REGEX "${name}")
  if(NOT in_test)
    message(FATAL_ERROR "${E2E} does not contain ${name}: this check looks for the wrong name")
  endif()
  file(STRINGS "${RELEASE}" in_release REGEX "${name}")
  if(in_release)
    message(FATAL_ERROR "${RELEASE} contains ${name}: the release executable must not read it")
  endif()
endforeach()
