# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (i686, POSIX thread model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KQ_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
