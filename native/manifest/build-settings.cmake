# Build-time settings shared by the application description and the web client.
#
# The web client's endpoints are fixed when it is built, and the security policy
# must admit exactly the places the client talks to, so both are fed from the
# cache variables below. Test builds point them at the loopback stand-ins with
# -DSNIPDOCK_STANDIN_ENDPOINTS=ON (below); single values can be set as well, e.g.
#   -DSNIPDOCK_WEBSITE_URL=https://127.0.0.1:9443
#
# Hook for the client build: SNIPDOCK_CLIENT_BUILD_ENV is a list of NAME=value
# pairs meant for `${CMAKE_COMMAND} -E env ${SNIPDOCK_CLIENT_BUILD_ENV} npm run build`,
# and the same values are written to ${SNIPDOCK_CLIENT_BUILD_SETTINGS} (JSON) for a
# Vite config that prefers reading a file. Include this file before the client's
# directory is added so the client build sees the variables on the first configure.
include_guard(GLOBAL)

option(SNIPDOCK_DEV_BUILD "Development build: development security policy and development-only behaviour" OFF)

set(SNIPDOCK_WEBSITE_URL "https://snipdock.dev" CACHE STRING
  "Origin of the product website (completion service, account endpoints, support pages)")
set(SNIPDOCK_WEBSITE_WWW_URL "https://www.snipdock.dev" CACHE STRING
  "The website's www origin, admitted by the URL opener")
set(SNIPDOCK_SANDBOX_URL "https://sandbox.snipdock.dev" CACHE STRING
  "Origin of the sandbox website")
set(SNIPDOCK_BACKEND_URL "https://snipdock.supabase.co" CACHE STRING
  "Origin of the hosted backend project (auth, REST, realtime)")
set(SNIPDOCK_CRASH_REPORT_DOMAIN "sentry.io" CACHE STRING
  "Domain of the crash-report service; its subdomains and those of its ingest domain are admitted")
# Crash reports of the web client: a release build sets its project's DSN, and
# an empty one sends nothing. A test build reports to the loopback receiver
# stand-in (below).
set(SNIPDOCK_CRASH_REPORT_DSN "" CACHE STRING
  "Crash-report destination of the web client (a DSN); empty sends nothing")
set(SNIPDOCK_CRASH_REPORT_ENVIRONMENT "" CACHE STRING "Environment name sent with every web client crash report")
set(SNIPDOCK_CRASH_REPORT_TRACES_SAMPLE_RATE "" CACHE STRING "Span sample rate of the web client, 0..1; empty gives 0.05")
set(SNIPDOCK_BACKEND_ANON_KEY "" CACHE STRING "The hosted backend's anonymous key")
# SNIPDOCK_BACKEND_PUBLISHABLE_KEY is passed on only when it is defined (even
# empty): a defined one wins over the anonymous key.
set(SNIPDOCK_STARTUP_WATCHDOG_MS "" CACHE STRING "Start-up watchdog threshold in ms; empty gives the default")
set(SNIPDOCK_AUTOMATIC_UPDATES_ENABLED "" CACHE STRING "The text false switches background updates off")
set(SNIPDOCK_CONNECT_SRC "" CACHE STRING
  "Sources the web client may connect to after 'self' and the IPC origins (a CMake list); empty derives them from the URLs above")
set(SNIPDOCK_OPENER_SCOPE "" CACHE STRING
  "URL patterns the URL opener admits ('*' stands for any further characters; a CMake list); empty derives them from the URLs above")

# A test build talks to the local stand-ins (tests/standins) on fixed loopback
# ports; `make test` configures its own build directory this way. Plain
# variables shadow the cache entries, so turning the option off again restores
# whatever the cache holds.
option(SNIPDOCK_STANDIN_ENDPOINTS "Point the endpoints at the loopback stand-ins (test builds)" OFF)
if(SNIPDOCK_STANDIN_ENDPOINTS)
  set(SNIPDOCK_WEBSITE_URL "https://127.0.0.1:9443")
  set(SNIPDOCK_BACKEND_URL "https://127.0.0.1:9444")
  set(SNIPDOCK_UPDATER_ENDPOINT "https://127.0.0.1:9445/releases/latest.json")
  set(SNIPDOCK_CRASH_REPORT_DOMAIN "127.0.0.1:9446")
  # The end-to-end suites start the receiver on this port with the DSN's key and project.
  set(SNIPDOCK_CRASH_REPORT_DSN "http://0123456789abcdef0123456789abcdef@127.0.0.1:9446/42")
  # An anonymous key signed with TEST_BUILD_JWT_SECRET (tests/standins/index.ts),
  # which suites that sign in start the backend stand-in with; it opens nothing else.
  set(SNIPDOCK_BACKEND_ANON_KEY "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzbmlwZG9jay1zdGFuZGluIiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjcyMjU2MDAsImV4cCI6MzM0NTA2MjQwMH0._cKyjuldaAxt7OvByw1NKzBOiw1nB_i2fiJqFdmun7s")
endif()

# Empty lists follow the URLs on every configure, so changing one URL is enough.
string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "\\1" _snipdock_backend_host "${SNIPDOCK_BACKEND_URL}")
set(_snipdock_backend_domain "")
if(_snipdock_backend_host MATCHES "\\.(.+)$")
  set(_snipdock_backend_domain "${CMAKE_MATCH_1}")
endif()
if(SNIPDOCK_CONNECT_SRC)
  set(_snipdock_connect ${SNIPDOCK_CONNECT_SRC})
else()
  if(_snipdock_backend_host MATCHES "^[0-9.]+$" OR NOT _snipdock_backend_domain MATCHES "\\.")
    # A loopback stand-in or a bare host: admit exactly that origin.
    string(REGEX REPLACE "^https://" "wss://" _snipdock_backend_ws "${SNIPDOCK_BACKEND_URL}")
    set(_snipdock_backend_sources "${SNIPDOCK_BACKEND_URL}" "${_snipdock_backend_ws}")
  else()
    set(_snipdock_backend_sources "https://*.${_snipdock_backend_domain}" "wss://*.${_snipdock_backend_domain}")
  endif()
  if(SNIPDOCK_CRASH_REPORT_DOMAIN MATCHES "^[0-9.]+(:[0-9]+)?$")
    # The loopback crash receiver speaks plain HTTP.
    set(_snipdock_crash_sources "http://${SNIPDOCK_CRASH_REPORT_DOMAIN}")
  else()
    set(_snipdock_crash_sources
      "https://*.${SNIPDOCK_CRASH_REPORT_DOMAIN}" "https://*.ingest.${SNIPDOCK_CRASH_REPORT_DOMAIN}")
  endif()
  set(_snipdock_connect
    "${SNIPDOCK_WEBSITE_URL}" "${SNIPDOCK_SANDBOX_URL}" ${_snipdock_backend_sources} ${_snipdock_crash_sources})
  # The crash-report destination's own origin (the stand-in's in a test build).
  if(SNIPDOCK_CRASH_REPORT_DSN MATCHES "^([a-z]+)://([^@/]*@)?([^/]+)")
    list(APPEND _snipdock_connect "${CMAKE_MATCH_1}://${CMAKE_MATCH_3}")
  endif()
  list(REMOVE_DUPLICATES _snipdock_connect)
endif()
if(SNIPDOCK_OPENER_SCOPE)
  set(_snipdock_opener ${SNIPDOCK_OPENER_SCOPE})
else()
  set(_snipdock_opener
    "${SNIPDOCK_WEBSITE_URL}/*" "${SNIPDOCK_WEBSITE_WWW_URL}/*" "${SNIPDOCK_SANDBOX_URL}/*"
    "${SNIPDOCK_BACKEND_URL}/auth/v1/authorize*")
endif()
set(SNIPDOCK_CONNECT_SRC_EFFECTIVE "${_snipdock_connect}" CACHE INTERNAL "connect-src sources of this build")
set(SNIPDOCK_OPENER_SCOPE_EFFECTIVE "${_snipdock_opener}" CACHE INTERNAL "URL opener patterns of this build")
set(SNIPDOCK_UPDATER_ENDPOINT "https://downloads.snipdock.dev/releases/latest.json" CACHE STRING
  "Signed update manifest the updater fetches")
# Base64 of a minisign public-key text. The default is a release key generated for
# this project; builds signed by someone else set their own.
set(SNIPDOCK_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0IxQzA5MUY3OEVGNTA1NQpSV1JWVU85NEh3a2NlOHRORXJpVTArN2oxSTgzT05TQTlxODJ3WFVSWktxdmFWZGo0WGxoWUViUQo="
  CACHE STRING "Public key the updater checks every downloaded update against")

if(SNIPDOCK_DEV_BUILD)
  set(_snipdock_dev_flag true)
else()
  set(_snipdock_dev_flag false)
endif()
list(JOIN SNIPDOCK_CONNECT_SRC_EFFECTIVE " " _snipdock_connect_text)
set(SNIPDOCK_CLIENT_BUILD_ENV
  "SNIPDOCK_WEBSITE_URL=${SNIPDOCK_WEBSITE_URL}"
  "SNIPDOCK_BACKEND_URL=${SNIPDOCK_BACKEND_URL}"
  "SNIPDOCK_CONNECT_SRC=${_snipdock_connect_text}"
  "SNIPDOCK_DEVELOPMENT_BUILD=${_snipdock_dev_flag}"
  "SNIPDOCK_BACKEND_ANON_KEY=${SNIPDOCK_BACKEND_ANON_KEY}"
  "SNIPDOCK_CRASH_REPORT_DSN=${SNIPDOCK_CRASH_REPORT_DSN}"
  "SNIPDOCK_CRASH_REPORT_ENVIRONMENT=${SNIPDOCK_CRASH_REPORT_ENVIRONMENT}"
  "SNIPDOCK_CRASH_REPORT_TRACES_SAMPLE_RATE=${SNIPDOCK_CRASH_REPORT_TRACES_SAMPLE_RATE}"
  "SNIPDOCK_STARTUP_WATCHDOG_MS=${SNIPDOCK_STARTUP_WATCHDOG_MS}"
  "SNIPDOCK_AUTOMATIC_UPDATES_ENABLED=${SNIPDOCK_AUTOMATIC_UPDATES_ENABLED}")
if(DEFINED SNIPDOCK_BACKEND_PUBLISHABLE_KEY)
  list(APPEND SNIPDOCK_CLIENT_BUILD_ENV "SNIPDOCK_BACKEND_PUBLISHABLE_KEY=${SNIPDOCK_BACKEND_PUBLISHABLE_KEY}")
endif()
set(SNIPDOCK_CLIENT_BUILD_ENV "${SNIPDOCK_CLIENT_BUILD_ENV}" CACHE INTERNAL "NAME=value pairs for the web client's build")

set(SNIPDOCK_CLIENT_BUILD_SETTINGS ${CMAKE_BINARY_DIR}/client-build-settings.json CACHE INTERNAL "")
set(_snipdock_connect_json "[]")
set(_snipdock_i 0)
foreach(src IN LISTS SNIPDOCK_CONNECT_SRC_EFFECTIVE)
  string(JSON _snipdock_connect_json SET "${_snipdock_connect_json}" ${_snipdock_i} "\"${src}\"")
  math(EXPR _snipdock_i "${_snipdock_i} + 1")
endforeach()
set(_snipdock_settings_json "{}")
string(JSON _snipdock_settings_json SET "${_snipdock_settings_json}" websiteUrl "\"${SNIPDOCK_WEBSITE_URL}\"")
string(JSON _snipdock_settings_json SET "${_snipdock_settings_json}" backendUrl "\"${SNIPDOCK_BACKEND_URL}\"")
string(JSON _snipdock_settings_json SET "${_snipdock_settings_json}" connectSrc "${_snipdock_connect_json}")
string(JSON _snipdock_settings_json SET "${_snipdock_settings_json}" developmentBuild ${_snipdock_dev_flag})
string(JSON _snipdock_settings_json SET "${_snipdock_settings_json}" crashReportDsn "\"${SNIPDOCK_CRASH_REPORT_DSN}\"")
file(CONFIGURE OUTPUT ${SNIPDOCK_CLIENT_BUILD_SETTINGS} CONTENT "${_snipdock_settings_json}\n")
