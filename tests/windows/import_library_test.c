/* A C program linked with kovax_qj.dll through its import library, as a Windows application
 * built with the public header is: the decorated stdcall symbols resolve at link time and
 * the undecorated names when Windows loads the program. Exit status 0 when every call gave
 * what the header documents. */
#include <stdio.h>
#include <string.h>

#include "kovax_qj.h"

int main(void) {
    char text[32];
    memset(text, 0x55, sizeof text);
    if (lib_ver(text) != 0 || strcmp(text, "KOVAX#DRV-QJV1.0.0") != 0) {
        fprintf(stderr, "lib_ver gave \"%.31s\"\n", text);
        return 1;
    }
    if (set_host_check(0x7F) != KQ_E_RANGE || set_host_check(0) != 0) {
        fprintf(stderr, "set_host_check does not check its mode\n");
        return 1;
    }
    if (rf_usbclose((ReaderHandle)-1) != KQ_E_HID_IO) {
        fprintf(stderr, "rf_usbclose accepted the invalid handle value\n");
        return 1;
    }
    usb_set_timeouts(5000);
    puts("linked through the import library");
    return 0;
}
