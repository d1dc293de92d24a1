# The part of the mingw-w64 toolchain files that both Windows targets share: the compilers and
# binutils of Debian's mingw-w64 for ${KQ_MINGW_PREFIX} (POSIX thread model), and Wine to run
# what they build. Included by toolchain-i686-mingw32.cmake and toolchain-x86_64-mingw32.cmake.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KQ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KQ_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KQ_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${KQ_MINGW_PREFIX}-nm CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${KQ_MINGW_PREFIX}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine (tests); the prefix is set by the test scripts.
# Debian's wine starts 32-bit and 64-bit programs alike (the latter through wine64).
find_program(KQ_WINE wine)
if(KQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KQ_WINE})
endif()
