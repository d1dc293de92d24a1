// The device list of kovax-sim --hidraw-devices.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "hidraw_fuse.h"

namespace kq::sim {

namespace {
// All of `text` as a number in `base`, at most `max`.
bool whole_number(const std::string& text, int base, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtoul(text.c_str(), &end, base);
    // strtoul itself would skip leading blanks and take a sign, so the first character must be a
    // digit; the end check refuses trailing characters.
    return *end == '\0' && *out <= max && std::isxdigit(static_cast<unsigned char>(text[0]));
}
}  // namespace

bool parse_hidraw_devices(const std::string& text, std::vector<HidrawDeviceSetup>* out,
                          std::string* error) {
    out->clear();
    std::size_t at = 0;
    // With <= an empty item at the end is still parsed and refused: "10C4:82CD," has size 10, and
    // the second turn starts at 10.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        HidrawDeviceSetup d;
        const std::size_t mode_at = item.find('@');
        const std::string ids = item.substr(0, mode_at);
        // Starts from the default mode, which stays when the item has no @MODE.
        unsigned long vendor = 0, product = 0, mode = d.mode;
        // The length test comes first, so ids[4] is in range and both IDs have four characters.
        bool ok = ids.size() == 9 && ids[4] == ':' &&
                  whole_number(ids.substr(0, 4), 16, 0xFFFF, &vendor) &&
                  whole_number(ids.substr(5), 16, 0xFFFF, &product);
        if (ok && mode_at != std::string::npos)
            ok = whole_number(item.substr(mode_at + 1), 8, 0777, &mode);
        if (!ok) {
            *error = "\"" + item + "\" is not VVVV:PPPP[@MODE] (hex IDs, octal mode)";
            // Devices parsed before the bad item remain in *out.
            return false;
        }
        d.vendor_id = static_cast<uint16_t>(vendor);
        d.product_id = static_cast<uint16_t>(product);
        d.mode = static_cast<unsigned>(mode);
        out->push_back(d);
    }
    return true;
}

}  // namespace kq::sim
