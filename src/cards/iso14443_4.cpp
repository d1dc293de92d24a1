// ISO 14443-4 CPU cards and ISO 14443-3 type B cards: reset, block exchange and halt, the
// T=CL steps with a card identifier, type B request/attrib/halt, the transparent exchange,
// and the two uses of command 0x58.
#include <cstring>

#include "cards/cards.h"
#include "kovax_qj.h"

namespace kq::cards {


namespace {
constexpr uint8_t kPpss = 0xD0;  // PPS answer byte: 0xD0 OR CID
constexpr uint8_t kHltb = 0x50;  // ISO 14443-3 HLTB command byte
constexpr std::size_t kHaltbAnswer = 4;  // reply byte of the card's answer to HLTB

void put_pupi(uint8_t* out, kq_ulong pupi) {
    const uint32_t value = static_cast<uint32_t>(pupi);
    std::memcpy(out, &value, 4);  // memory order, exactly as the caller's integer holds it
}

}  // namespace

Status apdu_exchange(ReaderHandle h, uint8_t h0, uint8_t h1, uint8_t h2, uint8_t length,
                     const uint8_t* data, Reply& r) {
    const uint8_t header[4] = {h0, h1, h2, length};
    return prefixed_exchange(h, link::kCmdApduTrn, header, length, data, r);
}

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API rf_pro_rst(ReaderHandle icdev, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    if (reply == nullptr) return link::kRange;
    return cards::exchange_copied(icdev, link::kCmdProRst, {}, reply);
}

int16_t KQ_API rf_pro_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    if (block == nullptr || reply == nullptr) return link::kRange;
    // block[3] + 4 may exceed one payload: command() refuses it before sending.
    const std::size_t n = static_cast<std::size_t>(block[3]) + 4;
    return cards::exchange_copied(icdev, link::kCmdProTrn, {block, n}, reply);
}

int16_t KQ_API rf_pro_halt(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::exchange_dropped(icdev, link::kCmdProHalt);
}

int16_t KQ_API rf_desfile_ats(ReaderHandle icdev, unsigned char cid, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    if (reply == nullptr) return link::kRange;
    const uint8_t payload[1] = {cid};
    const Status sent = link::link_send(icdev, link::kCmdDesfileAts, 1, payload);
    if (sent != link::kOk) return sent;
    link::set_tcl_cid(icdev, cid);  // set before the reply is awaited: a failed reply keeps it
    link::Reply r;
    if (link::link_receive(icdev, r) != link::kOk) return r.status;
    r.copy_arrived(0, reply, link::kReplyRoom);
    return link::kOk;
}

int16_t KQ_API rf_desfile_pps(ReaderHandle icdev, unsigned char parameter) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[1] = {parameter};
    return cards::exchange_acked(icdev, link::kCmdDesfilePps, payload,
                                 static_cast<uint8_t>(cards::kPpss | link::tcl_cid(icdev)),
                                 link::kDesfilePpsAck);
}

int16_t KQ_API rf_desfile_trn(ReaderHandle icdev, unsigned char cid, const unsigned char* data,
                              unsigned char length, unsigned char* reply,
                              unsigned char* reply_length) {
    const link::ExportLock lock(icdev);
    if ((length && data == nullptr) || reply == nullptr || reply_length == nullptr)
        return link::kRange;
    const uint8_t header[1] = {cid};
    link::Reply r;
    if (cards::prefixed_exchange(icdev, link::kCmdDesfileTrn, header, length, data, r) !=
        link::kOk)
        return r.status;
    // An empty reply does not start with the CID either (and has no count to report).
    if (r.count == 0 || r.at(0) != cid) return link::kDesfileTrnAck;
    *reply_length = static_cast<unsigned char>(r.copy_arrived(1, reply, link::kReplyRoom));
    return link::kOk;
}

int16_t KQ_API TCL_Command_PPS(ReaderHandle icdev, unsigned char parameter) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[1] = {parameter};
    return cards::exchange_acked(icdev, link::kCmdTclPps, payload, cards::kPpss,
                                 link::kTclPpsAck);
}

int16_t KQ_API rf_requestb(ReaderHandle icdev, unsigned char p1, unsigned char p2, unsigned char p3,
                           unsigned char* reply) {
    const link::ExportLock lock(icdev);
    if (reply == nullptr) return link::kRange;
    const uint8_t payload[3] = {p1, p2, p3};
    return cards::exchange_copied(icdev, link::kCmdRequestB, payload, reply);
}

int16_t KQ_API rf_attrib(ReaderHandle icdev, kq_ulong pupi, unsigned char p4, unsigned char p1,
                         unsigned char p2, unsigned char p3) {
    const link::ExportLock lock(icdev);
    uint8_t payload[8];
    cards::put_pupi(payload, pupi);
    payload[4] = p1;
    payload[5] = p2;
    payload[6] = p3;
    payload[7] = p4;
    return cards::exchange_dropped(icdev, link::kCmdAttrib, payload);
}

int16_t KQ_API rf_apdu_trn(ReaderHandle icdev, unsigned char h0, unsigned char h1, unsigned char h2,
                           unsigned char length, const unsigned char* data, unsigned char* reply) {
    const link::ExportLock lock(icdev);
    if ((length && data == nullptr) || reply == nullptr) return link::kRange;
    link::Reply r;
    if (cards::apdu_exchange(icdev, h0, h1, h2, length, data, r) != link::kOk) return r.status;
    r.copy_arrived(0, reply, link::kReplyRoom);
    return link::kOk;
}

int16_t KQ_API rf_haltb(ReaderHandle icdev, kq_ulong pupi) {
    const link::ExportLock lock(icdev);
    uint8_t hltb[5] = {cards::kHltb};
    cards::put_pupi(hltb + 1, pupi);
    link::Reply r;
    if (cards::apdu_exchange(icdev, 0, 0, 0, sizeof hltb, hltb, r) != link::kOk) return r.status;
    // The card's answer byte decides; a reply that ends before it carries no answer to the
    // halt, which must not read as success.
    if (!r.has(cards::kHaltbAnswer + 1)) return link::kAck;
    return r.at(cards::kHaltbAnswer);
}

int16_t KQ_API SeekCard(ReaderHandle icdev, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    return cards::exchange_fixed(icdev, link::kCmdSeekCard, {}, out, 4);
}

int16_t KQ_API mf2_protocol(ReaderHandle icdev, unsigned short value, unsigned char length,
                            const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (length && data == nullptr) return link::kRange;
    const uint8_t header[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               length};
    link::Reply r;
    return cards::prefixed_exchange(icdev, link::kCmdMf2Protocol, header, length, data, r);
}

}  // extern "C"
