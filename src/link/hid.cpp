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

// Opens `path` and checks it is the reader; registers its link when it is.
ReaderHandle try_hid(const char* path) {
    const platform::Handle h = platform::hid_open(path);
    if (h == platform::kInvalidHandle) return 0;

    uint16_t vid = 0, pid = 0;
    if (!platform::hid_get_attributes(h, &vid, &pid) || vid != kReaderVendorId ||
        pid != kReaderProductId) {
        platform::close_handle(h);
        return 0;
    }
    uint16_t length = 0;
    // A report longer than the 300-byte report buffer could not be carried: skip it.
    if (!platform::hid_get_feature_length(h, &length) || length == 0 || length > kReportRoom) {
        platform::close_handle(h);
        return 0;
    }
    Link* link = register_link(h, kLinkHid);
    if (!link) {
        platform::close_handle(h);
        return 0;
    }
    link->hid_report_length = length;
    capture_attach(h, kLinkHid, path);
    return h;
}
}  // namespace

ReaderHandle hid_open_reader(const char* path) {
    return path ? try_hid(path) : 0;
}

ReaderHandle hid_find_reader() {
    for (uint32_t index = 0; index < kMaxInterfaces; ++index) {
        char path[kPathRoom] = {};
        const platform::PathResult found = platform::hid_device_path(index, path, sizeof path);
        if (found == platform::PathResult::kNone) return 0;
        if (found == platform::PathResult::kTooLong) continue;  // cannot be opened: skipped
        if (const ReaderHandle h = try_hid(path)) return h;
    }
    return 0;
}

void hid_note_not_answering(ReaderHandle handle) {
    char path[kPathRoom] = {};
    if (platform::hid_handle_path(handle, path, sizeof path))
        update_open_attempt(path, OpenOutcome::kNotAnswering);
}

Status hid_put_frame(const Link& link, const uint8_t* frame, std::size_t length) {
    // A frame must fit one report beside the report ID: a frame cut short would reach the
    // reader without its check byte or trailer, so it is refused and nothing is sent.
    // Frames are never split over reports.
    if (length + 1 > link.hid_report_length || length + 1 > kReportRoom) return kRange;
    uint8_t report[kReportRoom] = {};
    report[0] = kHidReportId;
    std::memcpy(report + 1, frame, length);
    if (!platform::hid_set_feature(link.handle, report, link.hid_report_length)) return kHidIo;
    if (capturing()) capture_hid_report(link.handle, false, {report, link.hid_report_length});
    return kOk;
}

Status hid_get_frame(const Link& link, uint8_t* destination) {
    const ReaderHandle handle = link.handle;
    const uint32_t hid_poll_interval = link.hid_poll_interval;
    const uint32_t hid_reply_timeout = link.hid_reply_timeout;
    const uint16_t hid_report_length = link.hid_report_length;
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

// The timing of every open HID link (a new HID link starts from the defaults, as every HID
// open always has); it takes no reader's lock, so a busy reader does not hold it up.
extern "C" void KQ_API usb_set_timeouts(kq_ulong timeout_ms) {
    uint32_t timeout = static_cast<uint32_t>(timeout_ms);
    kq::link::for_each_link(
        [](kq::link::Link& l, void* t) {
            if (l.kind != kq::link::kLinkHid) return;
            l.hid_reply_timeout = *static_cast<uint32_t*>(t);
            l.hid_poll_interval = kq::link::kDefaultPollInterval;
        },
        &timeout);
}
