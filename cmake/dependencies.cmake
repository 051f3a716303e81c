# Every library the build links, found once for the system it targets and named by the same imported
# targets on both: Linux takes Debian's packages; the Windows cross-build takes the static libraries
# scripts/build-windows-libs makes, MinGW-w64's zlib and the build machine's header-only Boost and
# nlohmann-json. The folders below link these targets and find nothing themselves.
#
#   Threads::Threads, OpenSSL::SSL, OpenSSL::Crypto, CURL::libcurl, Boost::headers (Asio, Beast),
#   nlohmann_json::nlohmann_json, BZip2::BZip2, PkgConfig::zlib, PkgConfig::liblzma, PkgConfig::libzstd,
#   PkgConfig::libarchive (PPMd only), PkgConfig::libbrotlienc, PkgConfig::libbrotlidec;
#   Linux only: PkgConfig::gtk3, PkgConfig::webkit2gtk; for the tests and benchmarks also PkgConfig::x11,
#   PkgConfig::xext, PkgConfig::xtst, PkgConfig::gdk_pixbuf;
#   with the tests: GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
# Programs: QL_NODE (the page's build), and on the cross-build QL_HOST_CXX with QL_HOST_EMBED_ASSETS_FLAGS,
# the build machine's compiler and libraries for the embed_assets generator it runs.

find_package(PkgConfig REQUIRED)
find_program(QL_NODE node REQUIRED)

set(ql_nlohmann_json_search)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The generator is built with the build machine's compiler and libraries, asked for before
  # pkg-config is pointed at the Windows ones.
  find_program(QL_HOST_CXX NAMES c++ g++ REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                          ${PKG_CONFIG_EXECUTABLE} --cflags --libs libbrotlienc libcrypto
                  OUTPUT_VARIABLE ql_host_embed_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(QL_HOST_EMBED_ASSETS_FLAGS UNIX_COMMAND "${ql_host_embed_flags}")

  # The libraries Debian has no MinGW-w64 package for, built once per machine from Debian's source
  # packages into a cache outside the clone. A build to ship refuses libraries that lack the newest
  # published sources (security fixes).
  set(ql_mingw_libs_args)
  if(QUILLOMARCH_RELEASE)
    set(ql_mingw_libs_args --release)
  endif()
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-windows-libs ${ql_mingw_libs_args}
                  OUTPUT_VARIABLE ql_mingw_libs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ql_mingw_libs_result)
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

  # Boost and nlohmann-json are header-only: the build machine's headers serve, through a folder of
  # their own so that /usr/include (and glibc's headers with it) never joins the search path. CMake's
  # Boost module reads the version there; nlohmann-json's target is made here, and its own config
  # (the build machine's) checks the version and keeps the target.
  set(ql_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${ql_host_headers})
  foreach(ql_header_dir boost nlohmann)
    if(NOT EXISTS ${ql_host_headers}/${ql_header_dir})
      file(CREATE_LINK /usr/include/${ql_header_dir} ${ql_host_headers}/${ql_header_dir} SYMBOLIC)
    endif()
  endforeach()
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_INCLUDE_DIR ${ql_host_headers})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ql_host_headers})
  set(ql_nlohmann_json_search NO_CMAKE_FIND_ROOT_PATH)
endif()

find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED CONFIG ${ql_nlohmann_json_search})
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(BZip2 REQUIRED)
# The ZIP reader's codecs; libarchive for PPMd only. The test archives' writer uses the first three too.
pkg_check_modules(zlib REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(liblzma REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(libzstd REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(libarchive REQUIRED IMPORTED_TARGET libarchive)
# The page's table is Brotli: compressed at build time, decoded by whoever reads it.
pkg_check_modules(libbrotlienc REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(libbrotlidec REQUIRED IMPORTED_TARGET libbrotlidec)

if(WIN32)
  # Asio stands on Winsock.
  set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
  # The static OpenSSL stands on the system's socket and certificate libraries.
  foreach(ql_ssl_target OpenSSL::Crypto OpenSSL::SSL)
    set_property(TARGET ${ql_ssl_target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
  endforeach()
  # libarchive's header declares its functions as DLL imports unless told the library is static.
  set_property(TARGET PkgConfig::libarchive APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
else()
  # The GTK window host and the demo game's window.
  pkg_check_modules(gtk3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(webkit2gtk REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  if(QUILLOMARCH_TESTS)
    # The start-up benchmark's display (x11, xext); the smoke test's input and screenshots (xtst,
    # gdk-pixbuf).
    pkg_check_modules(x11 REQUIRED IMPORTED_TARGET x11)
    pkg_check_modules(xext REQUIRED IMPORTED_TARGET xext)
    pkg_check_modules(xtst REQUIRED IMPORTED_TARGET xtst)
    pkg_check_modules(gdk_pixbuf REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  endif()
endif()

if(QUILLOMARCH_TESTS AND BUILD_TESTING)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # GoogleTest from Debian's source package, built with this toolchain.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its own build names them GTest::<library> too, since 1.11.
    foreach(ql_gtest_lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${ql_gtest_lib})
        add_library(GTest::${ql_gtest_lib} ALIAS ${ql_gtest_lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
