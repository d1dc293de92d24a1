// Fuzz target: the serial reply path. The input picks the check mode and up to four commands;
// everything else is the byte stream the device sends (go-ahead, acknowledgement, STX, the
// stuffed reply body, DLE ETX), read by link_send and link_receive as it comes.
#include <cstring>

#include "harness.h"
#include "link/frame.h"
#include "link/registry.h"

using namespace kq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    auto& vp = sim::virtual_platform();
    vp.reset();
    link::reset_link_state_for_tests();

    constexpr uint8_t kModes[] = {link::kCheckXor, link::kCheckCrc16, link::kCheckCrc8};
    const uint8_t mode = kModes[in.byte() % 3];
    struct Exchange {
        uint8_t code;
        std::span<const uint8_t> payload;
        std::size_t room;
    } exchanges[4];
    const int count = 1 + in.byte() % 4;
    for (int i = 0; i < count; ++i) {
        exchanges[i].code = in.byte();
        exchanges[i].payload = in.bytes(in.byte() % 8);
        exchanges[i].room = in.byte();  // what the caller's buffer holds: 0 to 255
    }

    auto& port = vp.add_serial("COM1", false);  // nothing behind it but the input
    const auto rest = in.rest();
    port.incoming.assign(rest.begin(), rest.end());
    platform::OpenError why{};
    const platform::Handle h = platform::serial_open("COM1", &why);
    platform::serial_set_timeouts(h, {2000, 0, 2000, 0, 700});
    link::register_link(h, link::kLinkSerial)->check_mode = mode;

    for (int i = 0; i < count; ++i) {
        const Exchange& e = exchanges[i];
        const link::Status got =
            fuzz::checked_exchange(h, e.code, e.payload, e.room, link::kTimeout);
        if (got == link::kOk && link::reply_length + 3 + link::check_field_size(mode) >
                                    link::kSerialReplyRoom)
            fuzz::fail("accepted a reply longer than the reply buffer");
    }
    return 0;
}
