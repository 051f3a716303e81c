# The Windows build: included by the top-level CMakeLists.txt when the toolchain targets Windows.
# Built here: the core (src/lib, with its Win32 halves from src/platform/windows/core), the Win32
# platform layer, every command module, the shell with its headless host, the test bridge and the WebView2
# window host, the app's start-up and command table (ql_app) and the launcher, the page and its table, the
# extraction and signature tools, the demo game, the launcher's installer, and their tests. Not built: the
# GTK host. The libraries are cmake/dependencies.cmake's.

# Windows 10 APIs and wide-character entry points everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# This libstdc++ has no futex on Windows: its atomic waits sleep on a condition variable that a notify
# signals without taking the waiter's mutex, so a release can come between the waiter's last look and
# its sleep and never wake it. std::binary_semaphore is such a wait, and std::stop_callback waits on one
# when it is destroyed while request_stop runs it: a stop could hang its thread forever. The system's
# semaphores (winpthreads' sem_t) lose no release.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# The test build archives and links with LLVM's tools: over its unoptimised objects (tens of thousands
# of sections each) GNU ar takes up to a minute per library and bfd's PE linker minutes per program,
# llvm-ar and lld a second. This GCC runs the linker it was configured with whatever -fuse-ld says, so a
# spec file names lld as the link step. A build to ship keeps binutils.
option(QUILLOMARCH_LLVM_BINUTILS "Archive and link the Windows programs with llvm-ar and lld" OFF)
if(QUILLOMARCH_LLVM_BINUTILS)
  find_program(QL_LLVM_AR llvm-ar REQUIRED)
  find_program(QL_LLVM_RANLIB llvm-ranlib REQUIRED)
  find_program(QL_LLD ld.lld REQUIRED)
  set(CMAKE_AR ${QL_LLVM_AR})
  set(CMAKE_RANLIB ${QL_LLVM_RANLIB})
  file(WRITE ${CMAKE_BINARY_DIR}/lld.specs "*linker:\n${QL_LLD}\n\n")
  foreach(ql_kind EXE SHARED MODULE)
    string(APPEND CMAKE_${ql_kind}_LINKER_FLAGS " -specs=${CMAKE_BINARY_DIR}/lld.specs")
  endforeach()
endif()

# The layers as every build makes them (src/CMakeLists.txt).
# The page's table for the shell, made with a generator built for this machine.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/embed_assets ${CMAKE_BINARY_DIR}/tools/embed_assets)
add_subdirectory(${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
# The command-line tools over the extraction and the signature check.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/extract ${CMAKE_BINARY_DIR}/tools/extract)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/verify ${CMAKE_BINARY_DIR}/tools/verify)
# The demo game as a Windows program, for the Windows run of the browser suite.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/demo_game ${CMAKE_BINARY_DIR}/tools/demo_game)
# The content API stand-in's library, which the online suites serve from inside the test program.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/content_api ${CMAKE_BINARY_DIR}/tools/content_api)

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

# The launcher's installer (src/app/windows/installer).
add_subdirectory(${CMAKE_SOURCE_DIR}/src/app/windows/installer ${CMAKE_BINARY_DIR}/installer)

if(NOT (QUILLOMARCH_TESTS AND BUILD_TESTING))
  return()
endif()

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

# ql_windows_display_test(<name> <target> [args...]): the same in a virtual X display of its own
# (xvfb-run), for programs whose windows the test reads, presses or must see stay open.
find_program(QL_XVFB_RUN xvfb-run REQUIRED)
function(ql_windows_display_test name target)
  add_test(NAME windows.${name}
           COMMAND ${QL_XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${CMAKE_SOURCE_DIR}/scripts/wine-test run
                   ${QL_WINE_TEMPLATE} ${QL_WINE_ROOT}/${name} $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(windows.${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()

# The suites, declared once for both systems (tests/CMakeLists.txt).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
