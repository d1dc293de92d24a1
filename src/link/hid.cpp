// HID transport: finding the reader among the HID interfaces, one set-feature report per
// command frame, and get-feature polling while the reader reports busy.
#include <cstring>

#include "kovax_qj.h"
#include "link/capture.h"
#include "link/export_lock.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/open_report.h"
#include "link/transport.h"
#include "platform/platform.h"

namespace kq::link {

uint16_t hid_report_length = 0;
uint32_t hid_reply_timeout = kDefaultReplyTimeout;
uint32_t hid_poll_interval = kDefaultPollInterval;

namespace {
constexpr uint32_t kMaxInterfaces = 64;
constexpr std::size_t kReportRoom = 300;
constexpr std::size_t kPathRoom = 260;

// Waits on the tick counter until `interval` ms have passed since `since`.
void wait_since(uint32_t since, uint32_t interval) {
    for (;;) {
        const uint32_t passed = platform::tick_ms() - since;  // unsigned: survives the wrap
        if (passed >= interval) return;
        platform::sleep_ms(interval - passed);
    }
}
}  // namespace

ReaderHandle hid_find_reader() {
    for (uint32_t index = 0; index < kMaxInterfaces; ++index) {
        char path[kPathRoom] = {};
        const platform::PathResult found = platform::hid_device_path(index, path, sizeof path);
        if (found == platform::PathResult::kNone) return 0;
        if (found == platform::PathResult::kTooLong) continue;  // cannot be opened: skipped

        const platform::Handle h = platform::hid_open(path);
        if (h == platform::kInvalidHandle) continue;

        uint16_t vid = 0, pid = 0;
        if (!platform::hid_get_attributes(h, &vid, &pid) || vid != kReaderVendorId ||
            pid != kReaderProductId) {
            platform::close_handle(h);
            continue;
        }
        uint16_t length = 0;
        // A report longer than the 300-byte report buffer could not be carried: skip it.
        if (!platform::hid_get_feature_length(h, &length) || length == 0 || length > kReportRoom) {
            platform::close_handle(h);
            continue;
        }
        hid_report_length = length;
        hid_reply_timeout = kDefaultReplyTimeout;
        hid_poll_interval = kDefaultPollInterval;
        capture_attach(h, kLinkHid, path);
        return h;
    }
    return 0;
}

void hid_note_not_answering(ReaderHandle handle) {
    char path[kPathRoom] = {};
    if (platform::hid_handle_path(handle, path, sizeof path))
        update_open_attempt(path, OpenOutcome::kNotAnswering);
}

Status hid_put_frame(ReaderHandle handle, const uint8_t* frame, std::size_t length) {
    // A frame must fit one report beside the report ID: a frame cut short would reach the
    // reader without its check byte or trailer, so it is refused and nothing is sent.
    // Frames are never split over reports.
    if (length + 1 > hid_report_length || length + 1 > kReportRoom) return kRange;
    uint8_t report[kReportRoom] = {};
    report[0] = kHidReportId;
    std::memcpy(report + 1, frame, length);
    if (!platform::hid_set_feature(handle, report, hid_report_length)) return kHidIo;
    if (capturing()) capture_hid_report(handle, false, {report, hid_report_length});
    return kOk;
}

Status hid_get_frame(ReaderHandle handle, uint8_t* destination) {
    std::memset(destination, 0, 256);
    const uint32_t start = platform::tick_ms();
    wait_since(start, hid_poll_interval);
    for (;;) {
        uint8_t report[kReportRoom] = {};
        report[0] = kHidReportId;
        std::memset(destination, 0, 256);
        if (!platform::hid_get_feature(handle, report, hid_report_length)) return kHidIo;
        if (capturing() && (report[0] != kHidReportId || report[1] != kHidBusy))
            capture_hid_report(handle, true, {report, hid_report_length});
        if (report[0] != kHidReportId) return kWrongReportId;
        if (report[1] != kHidBusy) {
            std::memcpy(destination, report + 1, 256);
            return kOk;
        }
        wait_since(platform::tick_ms(), hid_poll_interval);
        if (platform::tick_ms() - start >= hid_reply_timeout) return kTimeout;
    }
}

}  // namespace kq::link

extern "C" void KQ_API usb_set_timeouts(kq_ulong timeout_ms) {
    const kq::link::ExportLock lock;  // the HID timing is read by every HID exchange
    kq::link::hid_reply_timeout = static_cast<uint32_t>(timeout_ms);
    kq::link::hid_poll_interval = kq::link::kDefaultPollInterval;
}
