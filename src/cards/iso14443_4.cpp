// ISO 14443-4 CPU cards and ISO 14443-3 type B cards: reset, block exchange and halt, the
// T=CL steps with a card identifier, type B request/attrib/halt, the transparent exchange,
// and the two uses of command 0x58.
#include <cstring>

#include "cards/cards.h"
#include "kovax_qj.h"
#include "link/link.h"

namespace kq::cards {

uint8_t tcl_cid = 0;

namespace {
constexpr uint8_t kPpss = 0xD0;  // PPS answer byte: 0xD0 OR CID
constexpr uint8_t kHltb = 0x50;  // ISO 14443-3 HLTB command byte
constexpr std::size_t kTrnScratch = 300;

void put_pupi(uint8_t* out, kq_ulong pupi) {
    const uint32_t value = static_cast<uint32_t>(pupi);
    std::memcpy(out, &value, 4);  // memory order, exactly as the caller's integer holds it
}

// One exchange whose reply data land in a cleared scratch buffer; `received` gets N.
link::Status exchange_scratch(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                              uint8_t (&scratch)[link::kMaxReplyData], std::size_t& received) {
    std::memset(scratch, 0, sizeof scratch);
    received = 0;
    return link::command(h, code, payload, scratch, &received);
}
}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API rf_pro_rst(ReaderHandle icdev, unsigned char* reply) {
    return link::command(icdev, 0x5A, {}, {reply, link::kMaxReplyData});
}

int16_t KQ_API rf_pro_trn(ReaderHandle icdev, unsigned char* block, unsigned char* reply) {
    // block[3] + 4 may exceed one payload: command() refuses it before sending.
    const std::size_t n = static_cast<std::size_t>(block[3]) + 4;
    return link::command(icdev, 0x5B, {block, n}, {reply, link::kMaxReplyData});
}

int16_t KQ_API rf_pro_halt(ReaderHandle icdev) {
    return link::command(icdev, 0x5C, {});
}

int16_t KQ_API rf_desfile_ats(ReaderHandle icdev, unsigned char cid, unsigned char* reply) {
    const uint8_t payload[1] = {cid};
    const Status sent = link::link_send(icdev, 0x6A, 1, payload);
    if (sent != link::kOk) return sent;
    cards::tcl_cid = cid;  // set before the reply is awaited: a failed reply keeps it
    return link::link_receive(icdev, reply, link::kMaxReplyData);
}

int16_t KQ_API rf_desfile_pps(ReaderHandle icdev, unsigned char parameter) {
    const uint8_t payload[1] = {parameter};
    uint8_t scratch[link::kMaxReplyData];
    std::size_t n = 0;
    const Status status = cards::exchange_scratch(icdev, 0x6B, payload, scratch, n);
    if (status != link::kOk) return status;
    return scratch[0] == (cards::kPpss | cards::tcl_cid) ? link::kOk : link::kDesfilePpsAck;
}

int16_t KQ_API rf_desfile_trn(ReaderHandle icdev, unsigned char cid, const unsigned char* data,
                              unsigned char length, unsigned char* reply,
                              unsigned char* reply_length) {
    // More data than one payload holds is refused, not cut: nothing is sent.
    if (static_cast<std::size_t>(length) + 1 > link::kMaxPayload) return link::kRange;
    uint8_t payload[link::kMaxPayload];
    payload[0] = cid;
    if (length) std::memcpy(payload + 1, data, length);
    uint8_t scratch[cards::kTrnScratch] = {};
    std::size_t n = 0;
    const Status status =
        link::command(icdev, 0x6C, {payload, std::size_t{length} + 1u}, scratch, &n);
    if (status != link::kOk) return status;
    // An empty reply does not start with the CID either (and has no count to report).
    if (n == 0 || scratch[0] != cid) return link::kDesfileTrnAck;
    *reply_length = static_cast<unsigned char>(n - 1);
    if (n > 1) std::memcpy(reply, scratch + 1, n - 1);
    return link::kOk;
}

int16_t KQ_API TCL_Command_PPS(ReaderHandle icdev, unsigned char parameter) {
    const uint8_t payload[1] = {parameter};
    uint8_t scratch[link::kMaxReplyData];
    std::size_t n = 0;
    const Status status = cards::exchange_scratch(icdev, 0x59, payload, scratch, n);
    if (status != link::kOk) return status;
    return scratch[0] == cards::kPpss ? link::kOk : link::kTclPpsAck;
}

int16_t KQ_API rf_requestb(ReaderHandle icdev, unsigned char p1, unsigned char p2, unsigned char p3,
                           unsigned char* reply) {
    const uint8_t payload[3] = {p1, p2, p3};
    return link::command(icdev, 0x61, payload, {reply, link::kMaxReplyData});
}

int16_t KQ_API rf_attrib(ReaderHandle icdev, kq_ulong pupi, unsigned char p4, unsigned char p1,
                         unsigned char p2, unsigned char p3) {
    uint8_t payload[8];
    cards::put_pupi(payload, pupi);
    payload[4] = p1;
    payload[5] = p2;
    payload[6] = p3;
    payload[7] = p4;
    return link::command(icdev, 0x63, payload);
}

int16_t KQ_API rf_apdu_trn(ReaderHandle icdev, unsigned char h0, unsigned char h1, unsigned char h2,
                           unsigned char length, const unsigned char* data, unsigned char* reply) {
    if (length > cards::kMaxApduData) return link::kRange;  // refused, not cut: nothing sent
    uint8_t payload[link::kMaxPayload];
    payload[0] = h0;
    payload[1] = h1;
    payload[2] = h2;
    payload[3] = length;
    if (length) std::memcpy(payload + 4, data, length);
    return link::command(icdev, 0x64, {payload, std::size_t{length} + 4u},
                         {reply, link::kMaxReplyData});
}

int16_t KQ_API rf_haltb(ReaderHandle icdev, kq_ulong pupi) {
    uint8_t hltb[5] = {cards::kHltb};
    cards::put_pupi(hltb + 1, pupi);
    uint8_t reply[link::kMaxReplyData] = {};
    const Status status = rf_apdu_trn(icdev, 0, 0, 0, sizeof hltb, hltb, reply);
    if (status != link::kOk) return status;
    // No answer byte (reply of fewer than 5 bytes, or an answer length of 0): the card did
    // not acknowledge the halt, which must not read as success.
    if (link::reply_length < 5 || reply[3] == 0) return link::kAck;
    return reply[4];
}

int16_t KQ_API SeekCard(ReaderHandle icdev, unsigned char* out) {
    uint8_t scratch[link::kMaxReplyData];
    std::size_t n = 0;
    const Status status = cards::exchange_scratch(icdev, 0x58, {}, scratch, n);
    if (status != link::kOk) return status;
    std::memcpy(out, scratch, 4);  // the cleared scratch gives 0 for missing bytes
    return link::kOk;
}

int16_t KQ_API mf2_protocol(ReaderHandle icdev, unsigned short value, unsigned char length,
                            const unsigned char* data) {
    // More data than one payload holds is refused, not cut: nothing is sent.
    if (static_cast<std::size_t>(length) + 3 > link::kMaxPayload) return link::kRange;
    uint8_t payload[link::kMaxPayload];
    payload[0] = static_cast<uint8_t>(value);
    payload[1] = static_cast<uint8_t>(value >> 8);
    payload[2] = length;
    if (length) std::memcpy(payload + 3, data, length);
    return link::command(icdev, 0x58, {payload, std::size_t{length} + 3u});
}

}  // extern "C"
