/* Three readers in one program: two HID readers and a serial one, opened by three
 * rf_usbopen calls (the HID devices of KOVAX_QJ_HIDRAW first, then COM1), used in any order;
 * one is closed and the other two still work. Exit status 0 when all of it held. */
#include <stdio.h>
#include <string.h>

#include "kovax_qj.h"

static int failed = 0;

#define CHECK(what, cond)                               \
    do {                                                \
        if (!(cond)) {                                  \
            printf("three_readers: %s\n", what);        \
            failed = 1;                                 \
        }                                               \
    } while (0)

static int answers(ReaderHandle h) {
    unsigned char text[100];
    memset(text, 0, sizeof text);
    return rf_get_status(h, text) == 0 && strcmp((const char*)text, "KOVA-QJ SIM V1.0") == 0;
}

/* Each reader keeps its own EEPROM: eight bytes of its own number at offset 16. */
static void mark(ReaderHandle h, int n) {
    unsigned char data[8];
    memset(data, 0x40 + n, sizeof data);
    CHECK("an EEPROM write failed", rf_swr_eeprom(h, 16, 8, data) == 0);
}

static int marked(ReaderHandle h, int n) {
    unsigned char back[8], want[8];
    memset(want, 0x40 + n, sizeof want);
    return rf_srd_eeprom(h, 16, 8, back) == 0 && memcmp(back, want, sizeof want) == 0;
}

int main(void) {
    ReaderHandle r[3];
    static const int order[] = {2, 0, 1, 1, 2, 0};
    int i;
    for (i = 0; i < 3; ++i) {
        r[i] = rf_usbopen();
        if (r[i] <= 0) {
            printf("three_readers: open %d gave %d\n", i + 1, (int)r[i]);
            return 1;
        }
    }
    CHECK("two opens gave one handle", r[0] != r[1] && r[1] != r[2] && r[0] != r[2]);
    for (i = 0; i < 6; ++i) {
        CHECK("a reader did not answer", answers(r[order[i]]));
        CHECK("a beep failed", rf_beep(r[order[i]], 5) == 0);
    }
    for (i = 0; i < 3; ++i) mark(r[i], i);
    for (i = 0; i < 6; ++i) CHECK("a reader lost its own EEPROM bytes", marked(r[order[i]], order[i]));

    CHECK("the close failed", rf_usbclose(r[1]) == 0);
    CHECK("the closed reader still took a command", rf_beep(r[1], 5) == KQ_E_TIMEOUT);
    for (i = 0; i < 3; ++i) {
        if (i == 1) continue;
        CHECK("a reader stopped working after another's close", answers(r[i]) && marked(r[i], i));
    }
    CHECK("a close failed", rf_usbclose(r[0]) == 0 && rf_usbclose(r[2]) == 0);
    if (!failed) printf("three_readers: two HID readers and a serial one worked side by side\n");
    return failed;
}
