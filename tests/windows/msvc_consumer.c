/* A C program built as MSVC builds one (the MSVC target, linked by lld-link against
 * kovax_qj.lib) with no C runtime at all: its entry point talks to kernel32 and to the
 * library only. It opens the reader on COM1 and makes calls with arguments of every width
 * the header uses, so that each one links to the right decorated symbol and reaches the
 * undecorated export. Exit status 0 and "ok" when every result is as documented. */
#include "kovax_qj.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static unsigned long length(const char* s) {
    unsigned long n = 0;
    while (s[n]) ++n;
    return n;
}

static void say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, length(text), &written, 0);
}

static int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static void fail(const char* what) {
    say("failed: ");
    say(what);
    say("\n");
    ExitProcess(1);
}

void __cdecl kq_start(void) {
    char version[32];
    unsigned char text[256];
    unsigned char port[4];
    kq_ulong snr = 0;
    ReaderHandle h;
    int i;
    for (i = 0; i < 256; ++i) text[i] = 0;

    if (lib_ver(version) != 0 || !same(version, "KOVAX#DRV-QJV1.0.0")) fail("lib_ver");
    if (set_host_check(0x7F) != KQ_E_RANGE) fail("set_host_check");
    if (rf_usbclose((ReaderHandle)-1) != KQ_E_HID_IO) fail("rf_usbclose of the invalid handle");
    usb_set_timeouts(5000);

    h = rf_usbopen();
    if (h <= 0) fail("rf_usbopen: no reader on COM1");
    if (rf_get_status(h, text) != 0 || !same((const char*)text, "KOVA-QJ SIM V1.0"))
        fail("rf_get_status");
    if (rf_reset(h, 10) != 0) fail("rf_reset");
    if (rf_setport(h, 0x5A) != 0 || rf_getport(h, port) != 0 || port[0] != 0x5A)
        fail("rf_setport / rf_getport");
    if (rf_card(h, 1, &snr) != 0 || snr != 0xD4C3B2A1ul) fail("rf_card");
    if (rf_halt(h) != 0) fail("rf_halt");
    if (rf_usbclose(h) != 0) fail("rf_usbclose");
    say("ok: linked through kovax_qj.lib\n");
    ExitProcess(0);
}
