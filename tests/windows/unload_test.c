/* Loading and unloading kovax_qj.dll leaves the process as it was: LoadLibraryA, calls from a
 * second thread (the lock, the per-thread reply length; against the reader on COM1 in some
 * cycles, so that the reply length is really stored), FreeLibrary, many times over. The free
 * TLS slots and the committed private memory after the cycles are compared with before them
 * (after a few cycles of warm-up, which let the heap and Wine settle).
 * Usage: unload_test DLL CYCLES [reader]   ("reader": COM1 serves a reader). Exit 0 when
 * nothing was left behind. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kovax_qj.h"

typedef int16_t(KQ_API* lib_ver_fn)(char*);
typedef int16_t(KQ_API* beep_fn)(int32_t, uint32_t);
typedef int16_t(KQ_API* datalen_fn)(void);
typedef int32_t(KQ_API* open_fn)(void);
typedef int16_t(KQ_API* status_fn)(int32_t, unsigned char*);
typedef int16_t(KQ_API* close_fn)(int32_t);

struct calls {
    HMODULE module;
    int use_reader;
    int failed;
};

#define FIND(type, name) ((type)(void*)GetProcAddress(c->module, name))

static DWORD WINAPI second_thread(void* arg) {
    struct calls* c = (struct calls*)arg;
    lib_ver_fn lib_ver_of = FIND(lib_ver_fn, "lib_ver");
    beep_fn beep = FIND(beep_fn, "rf_beep");
    datalen_fn datalen = FIND(datalen_fn, "rf_get_datalen");
    char version[32] = "";
    if (!lib_ver_of || !beep || !datalen || lib_ver_of(version) != 0 ||
        strcmp(version, "KOVAX#DRV-QJV1.0.0") != 0 || beep(0, 1) != -37 || datalen() != 0) {
        c->failed = 1;
        return 0;
    }
    if (c->use_reader) {
        open_fn open = FIND(open_fn, "rf_usbopen");
        status_fn status = FIND(status_fn, "rf_get_status");
        close_fn close = FIND(close_fn, "rf_usbclose");
        unsigned char text[256];
        const int32_t h = open ? open() : 0;
        if (h <= 0 || !status || status(h, text) != 0 || datalen() == 0 || !close || close(h) != 0)
            c->failed = 1;
    }
    return 0;
}

/* Free TLS slots: how many TlsAlloc gives before it runs out (all given back at once). */
static unsigned free_tls_slots(void) {
    static DWORD taken[4096];
    unsigned n = 0;
    while (n < sizeof taken / sizeof taken[0]) {
        const DWORD s = TlsAlloc();
        if (s == TLS_OUT_OF_INDEXES) break;
        taken[n++] = s;
    }
    for (unsigned i = 0; i < n; ++i) TlsFree(taken[i]);
    return n;
}

/* Committed private memory of the process, in bytes. */
static unsigned long long committed_bytes(void) {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION m;
    const char* at = NULL;
    while (VirtualQuery(at, &m, sizeof m) == sizeof m) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
        const char* next = (const char*)m.BaseAddress + m.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

static int cycle(const char* dll, int use_reader) {
    struct calls c;
    c.module = LoadLibraryA(dll);
    c.use_reader = use_reader;
    c.failed = 0;
    if (!c.module) {
        printf("LoadLibraryA(%s) failed: error %lu\n", dll, (unsigned long)GetLastError());
        return 0;
    }
    HANDLE t = CreateThread(NULL, 0, second_thread, &c, 0, NULL);
    if (!t) {
        c.failed = 1;
    } else {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    if (!FreeLibrary(c.module)) c.failed = 1;
    if (c.failed) printf("the calls from the second thread failed\n");
    return !c.failed;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: unload_test DLL CYCLES [reader]\n");
        return 2;
    }
    const char* dll = argv[1];
    const int cycles = atoi(argv[2]);
    const int reader = argc > 3 && strcmp(argv[3], "reader") == 0;
    /* The reader is used in the warm-up and then in every 500th cycle: an open over Wine's COM1
     * takes long, and one is enough for the slot to be taken and given back. */
    for (int i = 0; i < 20; ++i)
        if (!cycle(dll, reader)) return 1;
    const unsigned slots_before = free_tls_slots();
    const unsigned long long memory_before = committed_bytes();
    for (int i = 0; i < cycles; ++i)
        if (!cycle(dll, reader && i % 500 == 0)) {
            printf("cycle %d failed\n", i);
            return 1;
        }
    const unsigned slots_after = free_tls_slots();
    const unsigned long long memory_after = committed_bytes();
    printf("%d cycles: free TLS slots %u -> %u, committed memory %llu -> %llu KiB\n", cycles,
           slots_before, slots_after, memory_before / 1024, memory_after / 1024);
    /* A leak of one slot or a few KiB a cycle adds up to thousands of each; the allowance is
     * for the heap's own growth, which does not depend on the number of cycles. */
    const unsigned long long allowance = 512 * 1024;
    if (slots_after != slots_before || memory_after > memory_before + allowance) {
        printf("the cycles left TLS slots or memory behind\n");
        return 1;
    }
    return 0;
}
