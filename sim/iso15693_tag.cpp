// ISO 15693 tags of the simulated field and the UIDs kovax-sim places by default.
#include "iso15693_tag.h"

#include <cstdio>

namespace kq::sim {

// Builds simulated tags, matches a tag's AFI against an inventory request, and converts UIDs to
// and from hex text. Both conversions keep array order, so what uid_text writes parses back to the
// same UID.
Iso15693Tag::Iso15693Tag(const Uid& uid_, uint8_t dsfid_, uint8_t afi_)
    : uid(uid_), dsfid(dsfid_), afi(afi_) {
    // Repeats the UID four times, each byte XORed with a rising constant: with uid[0] = 0x11, byte
    // 0 is 0x11 ^ 0xA5 = 0xB4 and byte 8 is 0x11 ^ 0xAD = 0xBC.
    for (std::size_t i = 0; i < eas_answer.size(); ++i)
        eas_answer[i] = static_cast<uint8_t>(uid[i % 8] ^ (0xA5 + i));
}

std::string Iso15693Tag::describe() const {
    return "ISO 15693 tag UID " + uid_text(uid);
}

bool Iso15693Tag::answers_afi(uint8_t requested) const {
    if (requested == 0) return true;
    // For a tag with AFI 0x35, requests 0x30 and 0x05 match, while 0x31 fails on the low nibble.
    const bool high = (requested & 0xF0) == 0 || (requested & 0xF0) == (afi & 0xF0);
    const bool low = (requested & 0x0F) == 0 || (requested & 0x0F) == (afi & 0x0F);
    return high && low;
}

bool parse_uid(const std::string& text, Uid& out) {
    if (text.size() != 16) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[2 * i + k];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v << 4 | d;
        }
        // Bytes are stored as they are parsed, so a bad digit later on returns false with the
        // earlier bytes of out already replaced.
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::string uid_text(const Uid& uid) {
    char text[17];
    for (std::size_t i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", uid[i]);
    return text;
}

std::vector<Uid> default_iso15693_uids() {
    // The low four bits of the first byte choose the slot of a 16-slot inventory: 1, 2, 7.
    return {
        {0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 0x04, 0xE0},
        {0x52, 0x62, 0x72, 0x82, 0x02, 0x01, 0x04, 0xE0},
        {0xA7, 0xB7, 0xC7, 0xD7, 0x03, 0x01, 0x04, 0xE0},
    };
}

}  // namespace kq::sim
