// kq-open-report: opens the reader as rf_usbopen does and prints the result and what the
// open tried, a line each: "<hid|serial> <path> <outcome> <errno> <holder pid>".
#include <cstdio>

#include "kovax_qj.h"
#include "link/open_report.h"

int main() {
    const ReaderHandle h = rf_usbopen();
    std::printf("rf_usbopen %d\n", h);
    for (std::size_t i = 0; i < kq::link::open_attempt_count(); ++i) {
        const kq::link::OpenAttempt& a = kq::link::open_attempt(i);
        std::printf("%s %s %s %d %d\n", a.kind == kq::link::DeviceKind::kHid ? "hid" : "serial",
                    a.path, kq::link::open_outcome_name(a.outcome), a.os_error, a.holder_pid);
    }
    if (h > 0) rf_usbclose(h);
    return 0;
}
