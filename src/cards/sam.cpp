// SAM and contact-card slots: the fixed-slot exports and the two slot families, each with
// its own map from slot number to command code.
#include <cstring>

#include "cards/cards.h"
#include "kovax_qj.h"

namespace kq::cards {

namespace {
// Drives contact-card slots through a reader: reset, PPS, data exchange and an off command.
// Exports that take a slot number look up their command code in a table for their family and
// operation, while the others pass one fixed code. Most then share the helpers below, which check
// the caller's pointers, build the payload and hand it to the exchange functions of cards.h. A
// refused slot or a missing buffer gives kRange before anything is sent. Each export takes the
// reader's ExportLock first, and the helpers rely on that because they take none themselves.
constexpr int kSlots = 4;
// Command codes by slot; 0 marks a slot the export refuses.
using link::kCmdArmSamPps0, link::kCmdArmSamPps1, link::kCmdArmSamPps2, link::kCmdArmSamPps3;
using link::kCmdArmSamRst0, link::kCmdArmSamRst1, link::kCmdArmSamRst2, link::kCmdArmSamRst3;
using link::kCmdArmSamTrn0, link::kCmdArmSamTrn1, link::kCmdArmSamTrn2, link::kCmdArmSamTrn3;
using link::kCmdSamSelPps0, link::kCmdSamSelPps1;
using link::kCmdSamSelRst0, link::kCmdSamSelRst1, link::kCmdSamSelRst2, link::kCmdSamSelRst3;
using link::kCmdSamSelTrans0, link::kCmdSamSelTrans1, link::kCmdSamSelTrans2,
    link::kCmdSamSelTrans3;
using link::kCmdSamSelTrn0, link::kCmdSamSelTrn1, link::kCmdSamSelTrn2, link::kCmdSamSelTrn3;
// The position in each table is the slot number, so the order of the codes matters. An entry left
// out of an initializer would become 0 and turn that slot into a refused one.
constexpr uint8_t kSelRst[kSlots] = {kCmdSamSelRst0, kCmdSamSelRst1, kCmdSamSelRst2,
                                     kCmdSamSelRst3};
constexpr uint8_t kSelTrn[kSlots] = {kCmdSamSelTrn0, kCmdSamSelTrn1, kCmdSamSelTrn2,
                                     kCmdSamSelTrn3};
// Slots 2 and 3 can be reset and exchanged with in this family but have no PPS code:
// rf_sam_sel_pps gives kRange for slot 2, where rf_sam_sel_rst accepts it.
constexpr uint8_t kSelPps[kSlots] = {kCmdSamSelPps0, kCmdSamSelPps1, 0, 0};
constexpr uint8_t kSelTrans[kSlots] = {kCmdSamSelTrans0, kCmdSamSelTrans1, kCmdSamSelTrans2,
                                       kCmdSamSelTrans3};
constexpr uint8_t kArmRst[kSlots] = {kCmdArmSamRst0, kCmdArmSamRst1, kCmdArmSamRst2,
                                     kCmdArmSamRst3};
constexpr uint8_t kArmTrn[kSlots] = {kCmdArmSamTrn0, kCmdArmSamTrn1, kCmdArmSamTrn2,
                                     kCmdArmSamTrn3};
constexpr uint8_t kArmPps[kSlots] = {kCmdArmSamPps0, kCmdArmSamPps1, kCmdArmSamPps2,
                                     kCmdArmSamPps3};

// The command code of `slot` in `map`, or 0 when the slot is refused.
uint8_t slot_code(const uint8_t (&map)[kSlots], unsigned char slot) {
    // The range test guards the index. Slots 4 to 255 give the same 0 as a hole in the table, so
    // callers need only one test for both.
    return slot < kSlots ? map[slot] : 0;
}

// Reset with a known command code. The slot overload below ends here too, so the reply check
// stands in one place.
Status reset(ReaderHandle h, uint8_t code, unsigned char parameter, unsigned char* reply) {
    if (reply == nullptr) return link::kRange;
    const uint8_t payload[1] = {parameter};
    return exchange_copied(h, code, payload, reply);
}
Status reset(ReaderHandle h, const uint8_t (&map)[kSlots], unsigned char slot,
             unsigned char parameter, unsigned char* reply) {
    const uint8_t code = slot_code(map, slot);
    // `code` is a plain byte, not a table, so this call picks the overload above and does not
    // recurse.
    return code ? reset(h, code, parameter, reply) : link::kRange;
}

// A command block goes out as its first block[2] + 3 bytes (command() refuses more than 255).
Status block_exchange(ReaderHandle h, uint8_t code, unsigned char* block, unsigned char* reply) {
    if (block == nullptr || reply == nullptr) return link::kRange;
    // The block carries its own length, so the caller's buffer must really hold block[2] + 3
    // bytes: block[2] = 5 sends 8. The sum is kept wider than a byte, so block[2] = 253 gives 256,
    // which is refused, and not a wrapped 0.
    const std::size_t n = static_cast<std::size_t>(block[2]) + 3;
    return exchange_copied(h, code, {block, n}, reply);
}

Status send_pps(ReaderHandle h, const uint8_t (&map)[kSlots], unsigned char slot,
                const unsigned char* bytes) {
    const uint8_t code = slot_code(map, slot);
    if (!code || bytes == nullptr) return link::kRange;
    // Exactly two bytes are read from the caller, whatever the slot. No reply data is handed back,
    // only the status.
    const uint8_t payload[2] = {bytes[0], bytes[1]};
    return exchange_dropped(h, code, payload);
}

}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API rf_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                              unsigned char* reply) {
    const link::ExportLock lock(icdev);
    return cards::reset(icdev, cards::kSelRst, slot, parameter, reply);
}

int16_t KQ_API rf_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char* block,
                              unsigned char* reply) {
    const link::ExportLock lock(icdev);
    // The slot is resolved here because block_exchange takes a ready command code, which lets the
    // fixed-slot exports share it.
    const uint8_t code = cards::slot_code(cards::kSelTrn, slot);
    if (!code) return link::kRange;
    return cards::block_exchange(icdev, code, block, reply);
}

int16_t KQ_API rf_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps) {
    const link::ExportLock lock(icdev);
    return cards::send_pps(icdev, cards::kSelPps, slot, pps);
}

int16_t KQ_API rf_sam_sel_trans(ReaderHandle icdev, unsigned char slot, unsigned char length,
                                const unsigned char* data, unsigned char expected,
                                unsigned char* reply) {
    const link::ExportLock lock(icdev);
    const uint8_t code = cards::slot_code(cards::kSelTrans, slot);
    if (!code) return link::kRange;
    // Each pointer is required only when its count is nonzero: `data` may be null with length 0,
    // and `reply` with expected 0.
    if ((length && data == nullptr) || (expected && reply == nullptr)) return link::kRange;
    // Both counts travel ahead of the data: length 5 and expected 2 send 5, 2 and then the five
    // data bytes.
    const uint8_t prefix[2] = {length, expected};
    link::Reply r;
    if (cards::prefixed_exchange(icdev, code, prefix, length, data, r) != link::kOk) return r.status;
    // Exactly `expected` bytes, whatever the reply's length: zeros beyond a shorter reply.
    // A reply that carries none of them has no answer to hand back.
    if (expected && r.count == 0) return link::kForm;
    // The caller's buffer needs only `expected` bytes here, unlike the exports that copy whatever
    // arrived.
    r.copy(0, expected, reply);
    return link::kOk;
}

int16_t KQ_API ARM_sam_sel_rst(ReaderHandle icdev, unsigned char slot, unsigned char parameter,
                               unsigned char* reply) {
    const link::ExportLock lock(icdev);
    return cards::reset(icdev, cards::kArmRst, slot, parameter, reply);
}

// The length is an argument of its own here, not a byte inside the block as in rf_sam_sel_trn, and
// is sent as the single byte before the data.
int16_t KQ_API ARM_sam_sel_trn(ReaderHandle icdev, unsigned char slot, unsigned char length,
                               const unsigned char* data, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    const uint8_t code = cards::slot_code(cards::kArmTrn, slot);
    if (!code) return link::kRange;
    if ((length && data == nullptr) || reply == nullptr) return link::kRange;
    const uint8_t prefix[1] = {length};
    link::Reply r;
    if (cards::prefixed_exchange(icdev, code, prefix, length, data, r) != link::kOk) return r.status;
    // Copies what arrived, up to kReplyRoom, so `reply` must have that much room. The number of
    // bytes copied is not passed on to the caller.
    r.copy_arrived(0, reply, link::kReplyRoom);
    return link::kOk;
}

int16_t KQ_API ARM_sam_sel_pps(ReaderHandle icdev, unsigned char slot, const unsigned char* pps) {
    const link::ExportLock lock(icdev);
    return cards::send_pps(icdev, cards::kArmPps, slot, pps);
}

int16_t KQ_API rf_sam_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    // A fixed code replaces the table lookup, so the only argument that can be refused here is a
    // null `reply`.
    return cards::reset(icdev, link::kCmdSamRst, parameter, reply);
}

int16_t KQ_API rf_sam_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    // Same framing as rf_sam_sel_trn: the third byte of the block sets how much is sent.
    return cards::block_exchange(icdev, link::kCmdSamTrn, block, reply);
}

int16_t KQ_API rf_sam_off(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::exchange_dropped(icdev, link::kCmdSamOff);
}

int16_t KQ_API rf_cpu_rst(ReaderHandle icdev, unsigned char parameter, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    return cards::reset(icdev, link::kCmdCpuRst, parameter, reply);
}

int16_t KQ_API rf_cpu_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    return cards::block_exchange(icdev, link::kCmdCpuTrn, block, reply);
}

}  // extern "C"
