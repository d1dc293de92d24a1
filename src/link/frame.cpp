// Serial and HID frame building, byte stuffing and the three serial checks.
#include "link/frame.h"

#include <cstring>

#include "firmware/tables.h"
#include "link/link.h"

namespace kq::link {

// Including a correct XOR check byte in the input makes the result 0, which serial_body_valid
// relies on; empty input also gives 0.
uint8_t xor_of(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) x ^= b;
    return x;
}

bool is_check_mode(uint8_t mode) {
    return mode == kCheckXor || mode == kCheckCrc16 || mode == kCheckCrc8;
}

std::size_t check_field_size(uint8_t mode) {
    return mode == kCheckCrc16 ? 2 : 1;
}

// Returns 0 when the register ends at zero, which happens when the data already includes its own
// correct check field; builders ignore that result and use out. Mode 0 would land in the CRC-16
// branch and write two bytes, so callers handle XOR before calling.
int link_crc(uint8_t mode, int16_t length, const uint8_t* data, uint8_t* out) {
    const bool crc8 = (mode & 0x80) && (mode & 0x01);
    if (crc8) {
        uint8_t reg = 0xC7;
        for (int16_t i = 0; i < length; ++i) {
            reg ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                reg = (reg & 0x80) ? static_cast<uint8_t>((reg << 1) ^ 0x1D)
                                   : static_cast<uint8_t>(reg << 1);
        }
        out[0] = reg;
        return reg != 0;
    }
    uint16_t reg = 0xC78C;
    for (int16_t i = 0; i < length; ++i) {
        reg ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(reg << 1);
    }
    // High byte first: the register shifts out from the top, so only this order brings it back to
    // zero when the receiver runs over the field.
    out[0] = static_cast<uint8_t>(reg >> 8);
    out[1] = static_cast<uint8_t>(reg);
    return reg != 0;
}

std::size_t build_serial_body(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                              uint8_t mode, uint8_t* out) {
    out[0] = sequence;
    out[1] = command;
    out[2] = static_cast<uint8_t>(payload.size());
    if (!payload.empty()) std::memcpy(out + 3, payload.data(), payload.size());
    // With 2 payload bytes covered is 5, so the check starts at out[5] and the body is 6 bytes
    // long, or 7 with CRC-16.
    const std::size_t covered = 3 + payload.size();
    if (mode == kCheckXor) {
        out[covered] = xor_of({out, covered});
    } else {
        link_crc(mode, static_cast<int16_t>(covered), out, out + covered);
    }
    return covered + check_field_size(mode);
}

std::size_t stuff_serial(std::span<const uint8_t> body, uint8_t* out) {
    std::size_t n = 0;
    for (uint8_t b : body) {
        out[n++] = b;
        // The check field passes through here too, so a check byte of 0x10 is also doubled. Body
        // 01 10 03 becomes 01 10 10 03 10 03; a lone 03 needs no escape.
        if (b == kDle) out[n++] = kDle;
    }
    out[n++] = kDle;
    out[n++] = kEtx;
    return n;
}

std::size_t build_serial_wire(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                              uint8_t mode, uint8_t* out) {
    // Sized for 255 payload bytes, the most the length byte can express; a longer payload would
    // overrun it.
    uint8_t body[kSerialBodyRoom];
    const std::size_t n = build_serial_body(sequence, command, payload, mode, body);
    return stuff_serial({body, n}, out);
}

SerialBodyReader::Step SerialBodyReader::take(uint8_t wire_byte) {
    if (after_dle_) {
        after_dle_ = false;
        if (wire_byte != kDle) return Step::kEnded;  // that byte itself is not examined
    } else if (wire_byte == kDle) {
        after_dle_ = true;
        return Step::kMore;
    }
    // Tested only when a byte must be stored, so a body that fills the buffer exactly can still be
    // ended by its DLE and ETX.
    if (count_ == sizeof body_) return Step::kFull;
    body_[count_++] = wire_byte;
    return Step::kMore;
}

bool serial_body_valid(std::span<const uint8_t> body, uint8_t mode) {
    // The size test comes first because the subtraction is unsigned and would wrap on a short
    // body. Six bytes under XOR allow a length byte of at most 2; a smaller claim passes.
    const std::size_t field = check_field_size(mode);
    // A length byte that claims more data than arrived marks a damaged frame, as does a body
    // too short to hold the sequence, status, length and check field.
    if (body.size() < 3 + field || body[2] > body.size() - 3 - field) return false;
    if (mode == kCheckXor) return xor_of(body) == 0;
    uint8_t crc[2];
    return link_crc(mode, static_cast<int16_t>(body.size()), body.data(), crc) == 0;
}

namespace {
uint8_t mix(uint8_t x, uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(x + a + b);
}
}  // namespace

uint8_t hid_send_check(std::span<const uint8_t> covered) {
    const uint8_t x = xor_of(covered);
    return mix(x, firmware::kHidSendA[x & 0x0F], firmware::kHidSendB[x & 0x0F]);
}

// Unlike the send check, the second table is indexed by the sequence byte, the first one covered,
// so the span must start there.
uint8_t hid_reply_check(std::span<const uint8_t> covered) {
    const uint8_t x = xor_of(covered);
    const uint8_t sequence = covered.empty() ? 0 : covered[0];
    return mix(x, firmware::kHidReplyA[x & 0x0F], firmware::kHidReplyB[sequence & 0x0F]);
}

std::size_t build_hid_frame(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                            uint8_t* out) {
    const std::size_t l = payload.size();
    out[0] = kHidLead;
    out[1] = sequence;
    out[2] = command;
    out[3] = static_cast<uint8_t>(l);
    if (l) std::memcpy(out + 4, payload.data(), l);
    // The check skips the lead byte and starts at the sequence. Nothing is stuffed here, since the
    // length byte locates the check.
    out[4 + l] = hid_send_check({out + 1, 3 + l});
    out[5 + l] = kDle;
    out[6 + l] = kEtx;
    return l + 7;
}

// The caller retries on kNoLead but gives up on kDamaged, so the lead byte is tested first. The
// largest N that fits is 251, with its check at 255.
HidReply classify_hid_reply(std::span<const uint8_t, 256> frame) {
    if (frame[0] != kHidLead) return HidReply::kNoLead;
    const std::size_t n = frame[3];
    // The check byte of N data bytes sits at 4 + N, which must lie inside the 256 bytes.
    if (4 + n >= frame.size()) return HidReply::kDamaged;
    if (hid_reply_check(frame.subspan(1, 3 + n)) != frame[4 + n]) return HidReply::kDamaged;
    return HidReply::kWhole;
}

}  // namespace kq::link
