# Cross-compiling for 64-bit Windows (x86-64) with Debian's mingw-w64 (POSIX thread model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KQ_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
