# The variable that makes the webview trust the stand-ins' certificate is read
# by the test executable only; the release executable must not contain it.
set(name "SNIPDOCK_TEST_TLS_CERT")
file(STRINGS "${E2E}" in_test REGEX "${name}")
if(NOT in_test)
  message(FATAL_ERROR "${E2E} does not contain ${name}: this check looks for the wrong name")
endif()
file(STRINGS "${RELEASE}" in_release REGEX "${name}")
if(in_release)
  message(FATAL_ERROR "${RELEASE} contains ${name}: the release executable must not read it")
endif()
