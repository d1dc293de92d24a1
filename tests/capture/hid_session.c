/* A short session with the reader as an application has it: the library's open (HID first,
 * from KOVAX_QJ_HIDRAW), the HID reply time-out set to TIMEOUT_MS with usb_set_timeouts, one
 * beep of BEEP_MS when it is given, and the close. Prints the beep's status ("rf_beep:
 * STATUS"); exit status 0 when the beep succeeded (or none was asked for), 1 when it did not,
 * 2 when no reader opened.
 * Usage: kq-hid-session TIMEOUT_MS [BEEP_MS] */
#include <stdio.h>
#include <stdlib.h>

#include "kovax_qj.h"

int main(int argc, char** argv) {
    ReaderHandle h;
    int16_t status = 0;
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: kq-hid-session TIMEOUT_MS [BEEP_MS]\n");
        return 2;
    }
    h = rf_usbopen();
    if (h <= 0) {
        printf("rf_usbopen: %d\n", (int)h);
        return 2;
    }
    usb_set_timeouts(strtoul(argv[1], NULL, 10)); /* after the open, which restores 5000 */
    if (argc == 3) {
        status = rf_beep(h, (unsigned short)strtoul(argv[2], NULL, 10));
        printf("rf_beep: %d\n", (int)status);
    }
    rf_usbclose(h);
    return status == 0 ? 0 : 1;
}
