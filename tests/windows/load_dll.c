/* Loads DLLs by path as a program of this build's width does: each argument pair is a DLL's
 * path and "loads" (LoadLibraryA succeeds and lib_ver gives the library's version) or
 * "refused" (the DLL is of the other width: LoadLibraryA fails with ERROR_BAD_EXE_FORMAT).
 * Exit status 0 when every DLL did as expected. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kovax_qj.h"

typedef int16_t(KQ_API* lib_ver_fn)(char* text);

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* path = argv[i];
        const int should_load = strcmp(argv[i + 1], "loads") == 0;
        HMODULE module = LoadLibraryA(path);
        const DWORD error = module ? 0 : GetLastError();
        if (should_load) {
            char version[32] = "";
            lib_ver_fn lib_ver_of =
                module ? (lib_ver_fn)(void*)GetProcAddress(module, "lib_ver") : NULL;
            if (lib_ver_of && lib_ver_of(version) == 0 &&
                strcmp(version, "KOVAX#DRV-QJV1.0.0") == 0) {
                printf("%s: loaded, %s\n", path, version);
            } else {
                printf("%s: not loaded (error %lu)\n", path, (unsigned long)error);
                ++failures;
            }
        } else if (!module && error == ERROR_BAD_EXE_FORMAT) {
            printf("%s: refused, of the other width\n", path);
        } else {
            printf("%s: %s (error %lu), not refused as of the other width\n", path,
                   module ? "loaded" : "not loaded", (unsigned long)error);
            ++failures;
        }
        if (module) FreeLibrary(module);
    }
    return failures ? 1 : 0;
}
