# The Windows build: included by the top-level CMakeLists.txt when the toolchain targets Windows.
# Built here: the core (src/lib, with its Win32 halves from src/platform/windows/core), the Win32
# platform layer, every command module, the shell with its WebView2 window host, the app and the launcher,
# the demo game, and their tests.
# Not built: the GTK host, the page.

# The libraries Debian has no MinGW-w64 package for, built once per machine from Debian's source
# packages into a cache outside the clone (scripts/build-windows-libs); zlib is Debian's MinGW package.
# A build to ship refuses libraries that lack the newest published sources (security fixes).
set(ql_mingw_libs_args)
if(QUILLOMARCH_RELEASE)
  set(ql_mingw_libs_args --release)
endif()
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-windows-libs ${ql_mingw_libs_args} OUTPUT_VARIABLE ql_mingw_libs
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ql_mingw_libs_result)
if(NOT ql_mingw_libs_result EQUAL 0 OR NOT IS_DIRECTORY "${ql_mingw_libs}")
  message(FATAL_ERROR "scripts/build-windows-libs failed (${ql_mingw_libs_result})")
endif()
message(STATUS "Windows libraries: ${ql_mingw_libs}")
list(APPEND CMAKE_FIND_ROOT_PATH ${ql_mingw_libs})
list(APPEND CMAKE_PREFIX_PATH ${ql_mingw_libs})
set(ENV{PKG_CONFIG_LIBDIR} "${ql_mingw_libs}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static archives only: MinGW's zlib package ships an import library beside its archive.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_ROOT_DIR ${ql_mingw_libs})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The static OpenSSL stands on the system's socket and certificate libraries.
foreach(ql_ssl_target OpenSSL::Crypto OpenSSL::SSL)
  set_property(TARGET ${ql_ssl_target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
endforeach()
find_package(CURL REQUIRED CONFIG)
# libarchive's header declares its functions as DLL imports unless told the library is static.
add_compile_definitions(LIBARCHIVE_STATIC)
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

# Boost is header-only here too (Asio, Beast); Asio stands on Winsock.
if(NOT EXISTS ${ql_host_headers}/boost)
  file(CREATE_LINK /usr/include/boost ${ql_host_headers}/boost SYMBOLIC)
endif()
set(Boost_DIR ${CMAKE_BINARY_DIR}/host-cmake/boost)
file(WRITE ${Boost_DIR}/BoostConfig.cmake [=[
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/host-headers"
                        INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
]=])
file(READ /usr/include/boost/version.hpp ql_boost_version_text)
string(REGEX MATCH "define BOOST_LIB_VERSION \"([0-9]+)_([0-9]+)" ql_boost_version_match "${ql_boost_version_text}")
file(WRITE ${Boost_DIR}/BoostConfigVersion.cmake
     "set(PACKAGE_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.0)\n"
     "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
     "else()\n  set(PACKAGE_VERSION_COMPATIBLE TRUE)\nendif()\n")

# Windows 10 APIs and wide-character entry points everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The layers as every build makes them (src/CMakeLists.txt).
# The page's table for the shell, made with a generator built for this machine.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/embed_assets ${CMAKE_BINARY_DIR}/tools/embed_assets)
add_subdirectory(${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
# The command-line tools over the extraction and the signature check.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/extract ${CMAKE_BINARY_DIR}/tools/extract)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/verify ${CMAKE_BINARY_DIR}/tools/verify)
# The demo game as a Windows program, for the Windows run of the browser suite.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/demo_game ${CMAKE_BINARY_DIR}/tools/demo_game)

# The manifest and the icon every Windows program carries (src/app/windows/app.rc); the window host's
# build links the same object into the launcher.
enable_language(RC)
add_library(ql_windows_resources OBJECT ${CMAKE_SOURCE_DIR}/src/app/windows/app.rc)
target_include_directories(ql_windows_resources PRIVATE ${CMAKE_SOURCE_DIR}/src/app/windows ${CMAKE_SOURCE_DIR}/icons)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/windows/app.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/src/app/windows/app.manifest;${CMAKE_SOURCE_DIR}/icons/icon.ico")
foreach(ql_program quillomarch-extract quillomarch-verify)
  if(TARGET ${ql_program})
    target_link_libraries(${ql_program} PRIVATE ql_windows_resources)
  endif()
endforeach()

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

# ql_windows_test(<name> <target> [args...]): the ctest "windows.<name>" runs <target> in the prefix
# wine/<name>; a target may run in several tests, each in a prefix of its own.
function(ql_windows_test name target)
  add_test(NAME windows.${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test run ${QL_WINE_TEMPLATE}
                                        ${QL_WINE_ROOT}/${name} $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(windows.${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/platform/windows ${CMAKE_BINARY_DIR}/tests/windows)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/platform/windows/modules ${CMAKE_BINARY_DIR}/tests/windows_modules)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/shell/webview2 ${CMAKE_BINARY_DIR}/tests/webview2)
# The window host against a stand-in runtime, and the launcher with none.
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/shell/webview2/host ${CMAKE_BINARY_DIR}/tests/webview2_host)
