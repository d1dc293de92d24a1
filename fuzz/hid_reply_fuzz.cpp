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
    link::link_kind = link::kLinkHid;
    link::hid_report_length = report_length;
    if (timeout) usb_set_timeouts(timeout * 4u);

    for (int i = 0; i < count; ++i) {
        const Exchange& e = exchanges[i];
        dev.fail_set_feature = e.fail_set;
        fuzz::Guarded buffers;
        uint8_t* reply = buffers.buffer(e.room);
        const uint8_t length_before = link::reply_length;
        const uint32_t started = vp.now_ms;

        const link::Status sent =
            link::link_send(h, e.code, static_cast<uint8_t>(e.payload.size()), e.payload.data());
        if (sent != link::kOk && sent != link::kHidIo)
            fuzz::fail("link_send gave an unknown status");
        if (sent != link::kOk) continue;
        const link::Status got = link::link_receive(h, reply, e.room);

        buffers.check("link_receive");
        if (vp.now_ms - started > fuzz::exchange_limit_ms()) fuzz::fail("exchange took too long");
        if (got != link::kOk) {
            if (!buffers.untouched()) fuzz::fail("a failed reply was copied");
            if (link::reply_length != length_before) fuzz::fail("a failed reply set reply_length");
        } else if (link::reply_length > 251) {
            fuzz::fail("accepted a reply whose check byte lies beyond the report");
        }
    }
    return 0;
}
