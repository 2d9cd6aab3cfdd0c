# Every external library comes from Debian 12 packages (tools/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2>=0.12 libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(nerim_asio INTERFACE)
target_include_directories(nerim_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio picks aligned_alloc/free or operator new/delete by whether
# a standard header came before its own, so two files with different include orders pair one
# file's allocation with the other's release (an alloc-dealloc mismatch). One choice for all.
target_compile_definitions(nerim_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(nerim_asio INTERFACE Threads::Threads)
# Asio looks for coroutines in <experimental/coroutine> under clang, which only libc++ has;
# clang 14 with libstdc++ has C++20's <coroutine>, so say so (the fuzz build uses clang).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(nerim_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
# GCC warns that ThreadSanitizer does not model the fences of Asio's handler blocks; the
# scheduler's own locks order the handlers, so the warning is not an error here.
if(NERIM_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(nerim_asio INTERFACE -Wno-tsan)
endif()

if(NOT NERIM_HEADLESS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network OpenGL OpenGLWidgets Svg Test DBus)
  pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  # The server's live keymap over Qt's xcb connection (Qt keeps its own to itself).
  pkg_check_modules(XKBCOMMON_X11 REQUIRED IMPORTED_TARGET xkbcommon-x11)
endif()

if(NERIM_TESTS OR NERIM_BENCHMARKS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  if(NOT NERIM_HEADLESS)
    # Real keys for the GUI tests and the key latency probe (XTest), and the probe's damage
    # events (XDamage).
    pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest)
    pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb-damage)
  endif()
endif()
