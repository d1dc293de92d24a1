// The POSIX calls of kovax that mingw-w64's C runtime lacks or spells differently, for the
// Windows build of the tool (included ahead of every source by tools/windows/windows.cmake).
#pragma once

// localtime_r and the other reentrant time functions of the runtime's <time.h>.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

#include <fcntl.h>
#include <io.h>

// A file the tool writes is not inherited by programs it starts: the Windows spelling.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

#ifdef __cplusplus
#include <sys/stat.h>
// The runtime sees no symbolic links, so lstat is stat; fsync is _commit.
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int fsync(int fd) { return _commit(fd); }
#endif

