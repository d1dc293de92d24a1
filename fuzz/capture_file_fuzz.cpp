// Fuzz target: kovax-sim --replay's reader of capture files. Any input is read without a
// fault; what it gives are exchanges a link could carry (payloads and data of at most 255
// bytes), and a file read as a capture of one link kind names some command.
#include <cstdint>
#include <string>
#include <vector>

#include "replay.h"
#include "tool/require.h"

using kq::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    for (const bool hid : {false, true}) {
        std::vector<kq::sim::CapturedExchange> got;
        std::string error;
        const bool ok = kq::sim::read_capture({data, size}, hid, got, error);
        require(!ok || !got.empty(), "a capture read has commands");
        require(ok || !error.empty(), "a refused file says why");
        for (const auto& e : got) {
            require(e.payload.size() <= 255, "payloads of at most 255 bytes");
            require(e.reply.data.size() <= 255, "reply data of at most 255 bytes");
        }
    }
    return 0;
}
