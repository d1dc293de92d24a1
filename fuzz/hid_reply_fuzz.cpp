// Fuzz target: the HID reply path. The input picks the feature report length, the reply
// time-out and up to three commands; the rest is cut into the get-feature reports the device
// returns, report ID first (busy polls, wrong report IDs, frames with any lead, length and
// check). Once the reports run out, every further read fails.
#include "harness.h"
#include "link/transport.h"

using namespace kq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    auto& vp = sim::virtual_platform();
    vp.reset();
    link::reset_link_state_for_tests();

    const uint16_t report_length = static_cast<uint16_t>(1 + in.u16() % 300);
    const uint8_t timeout = in.byte();
    struct Exchange {
        uint8_t code;
        std::span<const uint8_t> payload;
        std::size_t room;
        bool fail_set;
    } exchanges[3];
    const int count = 1 + in.byte() % 3;
    for (int i = 0; i < count; ++i) {
        exchanges[i].code = in.byte();
        exchanges[i].payload = in.bytes(in.byte() % 8);
        exchanges[i].room = in.byte();
        exchanges[i].fail_set = in.byte() == 0xFF;
    }

    auto& dev = vp.add_hid(0x10C4, 0x82CD, report_length, false);
    while (in.left() > 0) {
        const auto r = in.bytes(report_length);
        dev.incoming_reports.emplace_back(r.begin(), r.end());
    }
    dev.fail_get_feature = true;  // once the input's reports are used up
    const platform::Handle h = platform::hid_open(dev.path.c_str());
    link::register_link(h, link::kLinkHid)->hid_report_length = report_length;
    if (timeout) usb_set_timeouts(timeout * 4u);

    for (int i = 0; i < count; ++i) {
        const Exchange& e = exchanges[i];
        dev.fail_set_feature = e.fail_set;
        // A frame (payload and 7 bytes) that does not fit beside the report ID is refused unsent.
        const bool fits = e.payload.size() + 8 <= report_length;
        const std::size_t sets = dev.set_reports.size();
        const link::Status got = fuzz::checked_exchange(h, e.code, e.payload, e.room,
                                                        fits ? link::kHidIo : link::kRange);
        if (!fits && (got != link::kRange || dev.set_reports.size() != sets))
            fuzz::fail("sent a frame that does not fit one report");
        if (got == link::kOk && link::reply_length > 251)
            fuzz::fail("accepted a reply whose check byte lies beyond the report");
    }
    return 0;
}
