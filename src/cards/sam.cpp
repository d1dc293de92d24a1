// SAM and contact-card slots: the fixed-slot exports and the two slot families, each with
// its own map from slot number to command code.
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::cards {

namespace {
constexpr int kSlots = 4;
// Command codes by slot; 0 marks a slot the export refuses.
constexpr uint8_t kSelRst[kSlots] = {0x08, 0x0A, 0x0C, 0x0E};
constexpr uint8_t kSelTrn[kSlots] = {0x09, 0x0B, 0x0D, 0x0F};
constexpr uint8_t kSelPps[kSlots] = {0x10, 0x11, 0, 0};
constexpr uint8_t kSelTrans[kSlots] = {0x20, 0x22, 0x24, 0x26};
constexpr uint8_t kArmRst[kSlots] = {0x08, 0x0B, 0x18, 0x1B};
constexpr uint8_t kArmTrn[kSlots] = {0x09, 0x0C, 0x19, 0x1C};
constexpr uint8_t kArmPps[kSlots] = {0x0A, 0x0D, 0x1A, 0x1D};

// The command code of `slot` in `map`, or 0 when the slot is refused.
uint8_t slot_code(const uint8_t (&map)[kSlots], unsigned char slot) {
    return slot < kSlots ? map[slot] : 0;
}

link::Status reset(ReaderHandle h, uint8_t code, unsigned char parameter, unsigned char* reply) {
    const uint8_t payload[1] = {parameter};
    return link::command(h, code, payload, {reply, link::kMaxReplyData});
}

// A command block goes out as its first block[2] + 3 bytes (command() refuses more than 255).
link::Status block_exchange(ReaderHandle h, uint8_t code, unsigned char* block,
                            unsigned char* reply) {
    const std::size_t n = static_cast<std::size_t>(block[2]) + 3;
    return link::command(h, code, {block, n}, {reply, link::kMaxReplyData});
}

link::Status send_pps(ReaderHandle h, uint8_t code, const unsigned char* bytes) {
    const uint8_t payload[2] = {bytes[0], bytes[1]};
    return link::command(h, code, payload);
}
}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API rf_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                              unsigned char* reply) {
    const uint8_t code = cards::slot_code(cards::kSelRst, slot);
    if (!code) return link::kRange;
    return cards::reset(icdev, code, parameter, reply);
}

int16_t KQ_API rf_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char* block,
                              unsigned char* reply) {
    const uint8_t code = cards::slot_code(cards::kSelTrn, slot);
    if (!code) return link::kRange;
    return cards::block_exchange(icdev, code, block, reply);
}

int16_t KQ_API rf_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps) {
    const uint8_t code = cards::slot_code(cards::kSelPps, slot);
    if (!code) return link::kRange;
    return cards::send_pps(icdev, code, pps);
}

int16_t KQ_API rf_sam_sel_trans(ReaderHandle icdev, unsigned char slot, unsigned char length,
                                const unsigned char* data, unsigned char expected,
                                unsigned char* reply) {
    const uint8_t code = cards::slot_code(cards::kSelTrans, slot);
    if (!code) return link::kRange;
    // More data than one payload holds is refused, not cut: nothing is sent.
    if (static_cast<std::size_t>(length) + 2 > link::kMaxPayload) return link::kRange;
    uint8_t payload[link::kMaxPayload];
    payload[0] = length;
    payload[1] = expected;
    if (length) std::memcpy(payload + 2, data, length);
    uint8_t scratch[256] = {};
    const Status status = link::command(icdev, code, {payload, std::size_t{length} + 2u},
                                        {scratch, link::kMaxReplyData});
    if (status != link::kOk) return status;
    // Exactly `expected` bytes, whatever the reply's length: zeros beyond a shorter reply.
    if (expected) std::memcpy(reply, scratch, expected);
    return link::kOk;
}

int16_t KQ_API ARM_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                               unsigned char* reply) {
    const uint8_t code = cards::slot_code(cards::kArmRst, slot);
    if (!code) return link::kRange;
    return cards::reset(icdev, code, parameter, reply);
}

int16_t KQ_API ARM_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char length,
                               const unsigned char* data, unsigned char* reply) {
    const uint8_t code = cards::slot_code(cards::kArmTrn, slot);
    if (!code) return link::kRange;
    // More data than one payload holds is refused, not cut: nothing is sent.
    if (static_cast<std::size_t>(length) + 1 > link::kMaxPayload) return link::kRange;
    uint8_t payload[link::kMaxPayload];
    payload[0] = length;
    if (length) std::memcpy(payload + 1, data, length);
    return link::command(icdev, code, {payload, std::size_t{length} + 1u},
                         {reply, link::kMaxReplyData});
}

int16_t KQ_API ARM_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps) {
    const uint8_t code = cards::slot_code(cards::kArmPps, slot);
    if (!code) return link::kRange;
    return cards::send_pps(icdev, code, pps);
}

int16_t KQ_API rf_sam_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply) {
    return cards::reset(icdev, 0x3C, parameter, reply);
}

int16_t KQ_API rf_sam_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    return cards::block_exchange(icdev, 0x3D, block, reply);
}

int16_t KQ_API rf_sam_off(ReaderHandle icdev) {
    return link::command(icdev, 0x3E, {});
}

int16_t KQ_API rf_cpu_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply) {
    return cards::reset(icdev, 0x5D, parameter, reply);
}

int16_t KQ_API rf_cpu_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    return cards::block_exchange(icdev, 0x5E, block, reply);
}

}  // extern "C"
