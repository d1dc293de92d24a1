// What the simulated reader keeps of its configuration commands.
#pragma once

#include <cstdint>

namespace kq::sim {

struct ReaderSettings {
    uint8_t config[2] = {0, 0};
    uint16_t last_reset = 0;
    uint8_t control_bits = 0;
    uint8_t port = 0;
    uint8_t protocol = 0;
};

}  // namespace kq::sim
