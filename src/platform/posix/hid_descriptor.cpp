// A minimal HID report descriptor walk: global Report Size / Count / ID with Push and Pop,
// and the Feature main items; every other item is stepped over.
#include "platform/posix/hid_descriptor.h"

#include <array>

namespace kq::platform {

namespace {
struct Globals {
    uint32_t report_size = 0;
    uint32_t report_count = 0;
    uint32_t report_id = 0;
};
constexpr int kStackDepth = 16;
}  // namespace

uint16_t feature_report_length(std::span<const uint8_t> d) {
    std::array<uint64_t, 256> bits{};  // per report ID
    std::array<Globals, kStackDepth> stack{};
    int depth = 0;
    Globals g;
    bool any = false;
    std::size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (i + 1 >= d.size()) break;
            i += 3 + d[i + 1];
            continue;
        }
        std::size_t size = prefix & 0x03;
        if (size == 3) size = 4;
        if (i + 1 + size > d.size()) break;  // a truncated item ends the walk
        uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
        const uint8_t item = prefix & 0xFC;
        switch (item) {
            case 0x74:
                g.report_size = value;
                break;
            case 0x94:
                g.report_count = value;
                break;
            case 0x84:
                g.report_id = value & 0xFF;
                break;
            case 0xA4:  // push
                if (depth < kStackDepth) stack[depth++] = g;
                break;
            case 0xB4:  // pop
                if (depth > 0) g = stack[--depth];
                break;
            case 0xB0:  // feature
                bits[g.report_id] += static_cast<uint64_t>(g.report_size) * g.report_count;
                any = true;
                break;
            default:
                break;
        }
        i += 1 + size;
    }
    if (!any) return 0;
    uint64_t longest = 0;
    for (uint64_t b : bits)
        if (b > longest) longest = b;
    const uint64_t bytes = (longest + 7) / 8 + 1;
    return bytes > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(bytes);
}

}  // namespace kq::platform
