# The Windows build: included by the top-level CMakeLists.txt when the toolchain targets Windows.
# Built here: the core (src/lib, with its Win32 halves from src/platform/windows/core), the Win32
# platform layer, the command modules that need no Linux-only library, and their tests.
# Not built: the shell hosts (GTK, the test bridge), the page and the build-time tools.

# Command modules that stand on libraries this build does not have for Windows (curl, Boost.Beast,
# OpenSSL, the archive codecs); they are built and tested on Linux only.
set(QL_WINDOWS_SKIPPED_MODULES http api net ws extract_zip)

find_package(Threads REQUIRED)
include(CTest)

# nlohmann-json is header-only: Debian's headers serve this build too, without adding /usr/include
# (and so glibc's headers) to the search path.
set(ql_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ql_host_headers})
if(NOT EXISTS ${ql_host_headers}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${ql_host_headers}/nlohmann SYMBOLIC)
endif()
add_library(ql_nlohmann_json INTERFACE)
target_include_directories(ql_nlohmann_json SYSTEM INTERFACE ${ql_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS ql_nlohmann_json)

# Windows 10 APIs and wide-character entry points everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The layers as every build makes them (src/CMakeLists.txt), without the modules above.
set(QL_SKIPPED_MODULES ${QL_WINDOWS_SKIPPED_MODULES})
add_subdirectory(${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)

if(NOT (QUILLOMARCH_TESTS AND BUILD_TESTING))
  return()
endif()

# GoogleTest from Debian's source package, built with this toolchain.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Every test program runs under Wine in a fresh prefix: the fixture makes one pristine prefix, each test
# starts from a copy of it (scripts/wine-test).
set(QL_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(QL_WINE_TEMPLATE ${QL_WINE_ROOT}/template)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-test run ${QL_WINE_TEMPLATE} ${QL_WINE_ROOT}/default)
add_test(NAME windows.prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test init ${QL_WINE_TEMPLATE})
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine_prefix)

# ql_windows_test(<name> <target>): the ctest "windows.<name>" runs <target> in the prefix wine/<name>.
function(ql_windows_test name target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                        "${CMAKE_SOURCE_DIR}/scripts/wine-test;run;${QL_WINE_TEMPLATE};${QL_WINE_ROOT}/${name}")
  add_test(NAME windows.${name} COMMAND ${target} ${ARGN})
  set_tests_properties(windows.${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/platform/windows ${CMAKE_BINARY_DIR}/tests/windows)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/platform/windows/modules ${CMAKE_BINARY_DIR}/tests/windows_modules)
