/* A program that uses the installed library as any application would: opens the reader,
 * prints the library version and the reader's status text. Exit 0 when both worked. */
#include <kovax_qj.h>
#include <stdio.h>

int main(void) {
    char version[19];
    lib_ver(version);
    ReaderHandle h = rf_usbopen();
    if (h <= 0) {
        fprintf(stderr, "rf_usbopen: %d\n", (int)h);
        return 3;
    }
    unsigned char status[256] = {0};
    int16_t st = rf_get_status(h, status);
    rf_usbclose(h);
    if (st != KQ_OK) {
        fprintf(stderr, "rf_get_status: %d\n", st);
        return 1;
    }
    printf("%s %s\n", version, (const char*)status);
    return 0;
}
