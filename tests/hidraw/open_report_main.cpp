// kq-open-report: opens the reader as rf_usbopen does and prints the result and what the
// open tried, a line each: "<hid|serial> <path> <outcome> <errno> <holder pid>".
#include <cstdio>

#include "kovax_qj.h"
#include "link/open_report.h"

namespace {
const char* outcome_name(kq::link::OpenOutcome o) {
    using kq::link::OpenOutcome;
    switch (o) {
        case OpenOutcome::kUsable:
            return "usable";
        case OpenOutcome::kDenied:
            return "denied";
        case OpenOutcome::kHeld:
            return "held";
        case OpenOutcome::kNoDevice:
            return "no-device";
        case OpenOutcome::kNotSerial:
            return "not-serial";
        case OpenOutcome::kNotAnswering:
            return "not-answering";
        case OpenOutcome::kOtherDevice:
            return "other-device";
        case OpenOutcome::kFailed:
            return "failed";
    }
    return "?";
}
}  // namespace

int main() {
    const ReaderHandle h = rf_usbopen();
    std::printf("rf_usbopen %d\n", h);
    for (std::size_t i = 0; i < kq::link::open_attempt_count(); ++i) {
        const kq::link::OpenAttempt& a = kq::link::open_attempt(i);
        std::printf("%s %s %s %d %d\n", a.kind == kq::link::DeviceKind::kHid ? "hid" : "serial",
                    a.path, outcome_name(a.outcome), a.os_error, a.holder_pid);
    }
    if (h > 0) rf_usbclose(h);
    return 0;
}
