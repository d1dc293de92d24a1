// The device list of kovax-sim --hidraw-devices.
#include <cstdlib>

#include "hidraw_fuse.h"

namespace kq::sim {

bool parse_hidraw_devices(const std::string& text, std::vector<HidrawDeviceSpec>* out,
                          std::string* error) {
    out->clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        HidrawDeviceSpec d;
        const std::size_t mode_at = item.find('@');
        const std::string ids = item.substr(0, mode_at);
        char* end = nullptr;
        bool ok = ids.size() == 9 && ids[4] == ':';
        if (ok) {
            d.vendor_id = static_cast<uint16_t>(std::strtoul(ids.substr(0, 4).c_str(), &end, 16));
            ok = *end == '\0';
            d.product_id = static_cast<uint16_t>(std::strtoul(ids.substr(5).c_str(), &end, 16));
            ok = ok && *end == '\0';
        }
        if (ok && mode_at != std::string::npos) {
            const std::string mode = item.substr(mode_at + 1);
            d.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), &end, 8));
            ok = !mode.empty() && *end == '\0' && d.mode <= 0777;
        }
        if (!ok) {
            *error = "\"" + item + "\" is not VVVV:PPPP[@MODE] (hex IDs, octal mode)";
            return false;
        }
        out->push_back(d);
    }
    return true;
}

}  // namespace kq::sim
