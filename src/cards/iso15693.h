// The exchange shared by the ISO 15693, ISO 15693 custom and I-CODE exports: tag_exchange,
// the request flags built from a mode byte, the UID field and the reply checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cards/cards.h"
#include "cards/sub_functions.h"

namespace kq::cards {

// The largest data tag_exchange carries after its sub-function byte.
inline constexpr std::size_t kMaxTagData = link::kMaxPayload - 1;

// Sends the sub-function byte and `n` data bytes under `code` (kCmdIso15693 or kCmdIcode)
// and receives the whole reply into `r`. More than kMaxTagData bytes give kRange unsent.
Status tag_exchange(ReaderHandle handle, uint8_t code, uint8_t sub, std::size_t n,
                    const uint8_t* data, Reply& r);

// Request flags: high data rate always; mode bits 0-2 become flag bits 0x10, 0x20, 0x40.
inline uint8_t flags3(uint8_t mode) {
    return static_cast<uint8_t>(0x02 | (mode & 0x07) << 4);
}
inline uint8_t flags2(uint8_t mode) {
    return static_cast<uint8_t>(0x02 | (mode & 0x03) << 4);
}
inline constexpr uint8_t kAddressedFlags = 0x22;  // address flag and high rate

inline bool addressed(uint8_t mode) {
    return (mode & 0x02) != 0;
}

// A UID the mode will read must be there: a null one is refused before anything is sent.
inline bool uid_missing(uint8_t mode, const unsigned char* uid) {
    return addressed(mode) && uid == nullptr;
}

// Writes the 8-byte UID field at `at`: the caller's UID when the mode addresses a tag,
// zeros otherwise (the UID argument is then not read).
inline void put_uid_field(uint8_t mode, const unsigned char* uid, uint8_t* at) {
    if (addressed(mode))
        std::memcpy(at, uid, 8);
    else
        std::memset(at, 0, 8);
}

// The result for a tag's error code. A tag that flags an error but gives code 0 (or no
// code at all) has still failed: that reply is reported as malformed, never as success.
inline Status tag_error(uint8_t code) {
    return code ? code : link::kForm;
}

// Reply rule A: reader statuses r[0], r[1], then the tag's error code when its flags say so.
inline Status rule_a(const Reply& r) {
    if (r.at(0)) return r.at(0);
    if (r.at(1)) return r.at(1);
    if (r.at(2) & 0x01) return tag_error(r.at(3));
    return link::kOk;
}

// Reply rule B: reader statuses only; the data start at r[2].
inline Status rule_b(const Reply& r) {
    if (r.at(0)) return r.at(0);
    if (r.at(1)) return r.at(1);
    return link::kOk;
}

// Reply rule C: any nonzero response flags byte means the tag's error code follows.
inline Status rule_c(const Reply& r) {
    if (r.at(0)) return r.at(0);
    if (r.at(1)) return r.at(1);
    if (r.at(2)) return tag_error(r.at(3));
    return link::kOk;
}

// Sends a command of code 0x20 and checks its reply with rule A.
Status iso_rule_a(ReaderHandle handle, uint8_t sub, std::size_t n, const uint8_t* data);

// The number of time slots chosen by each reader's last I-CODE anticollision is the
// reader's own (link/registry.h).

}  // namespace kq::cards
