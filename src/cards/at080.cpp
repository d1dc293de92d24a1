// AT080 tags: request, authentication, block and value operations, commit, halt, keys and
// AFI on reader commands 0x70 and 0x73 to 0x7E, each acknowledged by its command code.
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::cards {

namespace {
// One exchange into a cleared scratch buffer; on success `count` bytes from its start go to
// `out` (zeros beyond a shorter reply).
link::Status at080_copy(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                        uint8_t* out, std::size_t count) {
    uint8_t reply[link::kMaxReplyData] = {};
    const link::Status status = link::command(h, code, payload, reply);
    if (status == link::kOk) std::memcpy(out, reply, count);
    return status;
}

// One exchange whose first reply byte must be the command code, else `wrong_ack`.
link::Status at080_acked(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                         link::Status wrong_ack) {
    uint8_t ack = 0;
    const link::Status status = at080_copy(h, code, payload, &ack, 1);
    if (status != link::kOk) return status;
    return ack == code ? link::kOk : wrong_ack;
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

extern "C" {

using namespace kq;  // link::, cards::

int16_t KQ_API at080_request(ReaderHandle icdev, unsigned char* out) {
    return cards::at080_copy(icdev, 0x70, {}, out, 4);
}

int16_t KQ_API at080_authen(ReaderHandle icdev, unsigned short w, unsigned char b,
                            const unsigned char* key) {
    uint8_t payload[11] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), b};
    std::memcpy(payload + 3, key, 8);
    return cards::at080_acked(icdev, 0x73, payload, link::kAt080AuthenAck);
}

int16_t KQ_API at080_read(ReaderHandle icdev, unsigned char block, unsigned char* out) {
    const uint8_t payload[1] = {block};
    return cards::at080_copy(icdev, 0x74, payload, out, 16);
}

int16_t KQ_API at080_write(ReaderHandle icdev, unsigned char block, const unsigned char* data) {
    uint8_t payload[17] = {block};
    std::memcpy(payload + 1, data, 16);
    return cards::at080_acked(icdev, 0x75, payload, link::kAck);
}

int16_t KQ_API at080_write_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, 0x76, p.bytes, link::kAt080WriteValAck);
}

int16_t KQ_API at080_read_val(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                              unsigned char* out) {
    const uint8_t payload[2] = {b1, b2};
    return cards::at080_copy(icdev, 0x77, payload, out, 4);
}

int16_t KQ_API at080_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, 0x78, p.bytes, link::kAt080DecrementAck);
}

int16_t KQ_API at080_increment(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                               const unsigned char* value) {
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_acked(icdev, 0x79, p.bytes, link::kAt080IncrementAck);
}

int16_t KQ_API at080_common_decrement(ReaderHandle icdev, unsigned char b1, unsigned char b2,
                                      const unsigned char* value, unsigned char* out) {
    const cards::ValuePayload p(b1, b2, value);
    return cards::at080_copy(icdev, 0x7A, p.bytes, out, 4);
}

int16_t KQ_API at080_commit(ReaderHandle icdev) {
    return cards::at080_acked(icdev, 0x7B, {}, link::kAt080CommitAck);
}

int16_t KQ_API at080_halt(ReaderHandle icdev) {
    return cards::at080_acked(icdev, 0x7C, {}, link::kAt080HaltAck);
}

int16_t KQ_API at080_write_key(ReaderHandle icdev, unsigned char b, const unsigned char* key) {
    const uint8_t payload[5] = {b, key[0], key[1], key[2], key[3]};
    return cards::at080_acked(icdev, 0x7D, payload, link::kAt080WriteKeyAck);
}

int16_t KQ_API at080_write_afi(ReaderHandle icdev, unsigned short w, unsigned char b,
                               unsigned char c) {
    const uint8_t payload[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), b, c};
    return cards::at080_acked(icdev, 0x7E, payload, link::kAt080WriteAfiAck);
}

}  // extern "C"
