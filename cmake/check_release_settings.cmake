# The settings a build to ship cannot do without. Included by the top-level CMakeLists.txt when
# QUILLOMARCH_RELEASE is on, and runnable alone for its tests:
#   cmake -DUPDATER_PUBKEY=... -DAPI_BASE_URL=... -P cmake/check_release_settings.cmake

# The updater key: the base64 text (152 characters) of a two-line minisign public-key text, a comment
# line naming the key's 16-hex-digit id and a line of 56 base64 characters holding the Ed25519 key.
function(ql_check_updater_pubkey key)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "UPDATER_PUBKEY must be the 152-character base64 text of a minisign public key "
                        "(found ${length} characters); set it with -DUPDATER_PUBKEY=...")
  endif()
endfunction()

# The content API base: https, a host and nothing after it (no path, no trailing slash).
function(ql_check_api_base_url url)
  if(NOT url MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "API_BASE_URL must be an https URL of a host without a path or a trailing slash "
                        "(found \"${url}\"); set it with -DAPI_BASE_URL=https://...")
  endif()
endfunction()

function(ql_check_release_settings)
  ql_check_updater_pubkey("${UPDATER_PUBKEY}")
  ql_check_api_base_url("${API_BASE_URL}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ql_check_release_settings()
  message(STATUS "release settings accepted")
endif()
