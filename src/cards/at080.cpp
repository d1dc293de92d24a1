// AT080 tags: request, authentication, block and value operations, commit, halt, keys and
// AFI on reader commands 0x70 and 0x73 to 0x7E, each acknowledged by its command code.
#include <cstring>

#include "cards/cards.h"
#include "kovax_qj.h"

namespace kq::cards {

namespace {
// One exchange whose first reply byte must be the command code, else `wrong_ack`.
Status at080_acked(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                   Status wrong_ack) {
    return exchange_acked(h, code, payload, code, wrong_ack);
}

// b1, b2 and a 4-byte value: the payload of the value commands.
struct ValuePayload {
    uint8_t bytes[6];
    ValuePayload(uint8_t b1, uint8_t b2, const uint8_t* value) : bytes{b1, b2} {
        std::memcpy(bytes + 2, value, 4);
    }
};
}  // namespace

}  // namespace kq::cards

// The copying exports write their output only after a successful exchange, zeros for bytes
// a short reply lacks; an empty reply hands back nothing (KQ_E_FORM). The value bytes pass
// as they stand: the tag adds and subtracts, so the library has no value to check a change
// against.
extern "C" {

using namespace kq;  // link::, cards::

int16_t KQ_API at080_request(ReaderHandle icdev, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    return cards::exchange_fixed(icdev, link::kCmdAt080Request, {}, out, 4);
}

int16_t KQ_API at080_authen(ReaderHandle icdev, unsigned short w, unsigned char b,
                            const unsigned char* key) {
    const link::ExportLock lock(icdev);
    if (key == nullptr) return link::kRange;
    uint8_t payload[11] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), b};
    std::memcpy(payload + 3, key, 8);
    return cards::at080_acked(icdev, link::kCmdAt080Authen, payload, link::kAt080AuthenAck);
}

int16_t KQ_API at080_read(ReaderHandle icdev, unsigned char block, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    const uint8_t payload[1] = {block};
    return cards::exchange_fixed(icdev, link::kCmdAt080Read, payload, out, 16);
}

int16_t KQ_API at080_write(ReaderHandle icdev, unsigned char block, const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (data == nullptr) return link::kRange;
    uint8_t payload[17] = {block};
    std::memcpy(payload + 1, data, 16);
    return cards::at080_acked(icdev, link::kCmdAt080Write, payload, link::kAck);
}

int16_t KQ_API at080_write_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const link::ExportLock lock(icdev);
    if (value == nullptr) return link::kRange;
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, link::kCmdAt080WriteVal, p.bytes, link::kAt080WriteValAck);
}

int16_t KQ_API at080_read_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                              unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    const uint8_t payload[2] = {b1, b2};
    return cards::exchange_fixed(icdev, link::kCmdAt080ReadVal, payload, out, 4);
}

int16_t KQ_API at080_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const link::ExportLock lock(icdev);
    if (value == nullptr) return link::kRange;
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, link::kCmdAt080Decrement, p.bytes,
                              link::kAt080DecrementAck);
}

int16_t KQ_API at080_increment(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const link::ExportLock lock(icdev);
    if (value == nullptr) return link::kRange;
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, link::kCmdAt080Increment, p.bytes,
                              link::kAt080IncrementAck);
}

int16_t KQ_API at080_common_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                                      const unsigned char* value, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (value == nullptr || out == nullptr) return link::kRange;
    const cards::ValuePayload p(b1, b2, value);
    return cards::exchange_fixed(icdev, link::kCmdAt080CommonDecrement, p.bytes, out, 4);
}

int16_t KQ_API at080_commit(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::at080_acked(icdev, link::kCmdAt080Commit, {}, link::kAt080CommitAck);
}

int16_t KQ_API at080_halt(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::at080_acked(icdev, link::kCmdAt080Halt, {}, link::kAt080HaltAck);
}

int16_t KQ_API at080_write_key(ReaderHandle icdev, unsigned char b, const unsigned char* key) {
    const link::ExportLock lock(icdev);
    if (key == nullptr) return link::kRange;
    const uint8_t payload[5] = {b, key[0], key[1], key[2], key[3]};
    return cards::at080_acked(icdev, link::kCmdAt080WriteKey, payload, link::kAt080WriteKeyAck);
}

int16_t KQ_API at080_write_afi(ReaderHandle icdev, unsigned short w, unsigned char b,
                               unsigned char c) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), b, c};
    return cards::at080_acked(icdev, link::kCmdAt080WriteAfi, payload, link::kAt080WriteAfiAck);
}

}  // extern "C"
