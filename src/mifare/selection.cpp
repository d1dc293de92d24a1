// MIFARE Classic card selection: request, anticollision, select and halt one by one, the
// selection that every sequence of the family opens with, and the two sequences that hand
// back a serial number (rf_card, rf_get_snr).
#include "mifare/mifare.h"

namespace kq::mifare {
namespace {
// Only bits 7 and 0 of the mode reach the reader: 0x53, for instance, goes out as 0x01. The reply
// stays in r for the caller, who may need its bytes as well as the status.
Status request(ReaderHandle h, uint8_t code, unsigned char mode, Reply& r) {
    const uint8_t payload[1] = {static_cast<uint8_t>(mode & 0x81)};
    return link::command(h, code, payload, r);
}

// The number is laid out as bytes by serial_bytes before it is sent. The reply is not judged here:
// rf_select hands its bytes on, while select_card uses only the status.
Status select_serial(ReaderHandle h, kq_ulong serial, Reply& r) {
    uint8_t payload[kSerialSize];
    serial_bytes(serial, payload);
    return link::command(h, link::kCmdSelect, payload, r);
}

// Anticollision with parameter `bcnt`: the serial number needs all of its 4 bytes.
Status anticollision(ReaderHandle h, unsigned char bcnt, kq_ulong& serial) {
    const uint8_t payload[5] = {bcnt, 0, 0, 0, 0};
    Reply r;
    // The status is not tested here, because r goes on to hand_back, whose result is what the
    // caller gets.
    link::command(h, link::kCmdAnticoll, payload, r);
    return hand_back(r, bytes_of(&serial), kSerialSize, kSerialSize);
}

// Shared by rf_request and rf_request_std, which differ only in the command code. A null type is
// refused before anything is sent.
Status request_export(ReaderHandle h, uint8_t code, unsigned char mode, unsigned short* type) {
    if (!type) return link::kRange;
    Reply r;
    request(h, code, mode, r);
    // The card type's length is the reader's: the bytes that arrived, cut to the word; a
    // 1-byte reply leaves the word's second byte as it was.
    return hand_back_arrived(r, bytes_of(type), kCardTypeSize);
}
}  // namespace

// The serial goes both ways: with anticollide it is overwritten by what the card answers, without
// it the caller's value is selected. The first step that fails ends the sequence with its status.
Status select_card(ReaderHandle h, unsigned char request_mode, bool anticollide, kq_ulong& serial) {
    Reply r;
    Status s = request(h, link::kCmdRequest, request_mode, r);
    if (s != link::kOk) return s;
    if (anticollide) {
        s = anticollision(h, 0, serial);
        if (s != link::kOk) return s;
    }
    return select_serial(h, serial, r);
}

Status read_block(ReaderHandle h, unsigned char block, Reply& r) {
    const uint8_t payload[1] = {block};
    link::command(h, link::kCmdRead, payload, r);
    // A successful reply without a whole block becomes kForm, so callers may copy from r after
    // kOk; a failed command keeps its own status.
    return r.ok() && !r.has(kBlockSize) ? link::kForm : r.status;
}

}  // namespace kq::mifare

extern "C" {

using kq::mifare::Reply;
using kq::mifare::Status;
namespace mf = kq::mifare;

int16_t KQ_API rf_request(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype) {
    // The guard lives until the return, so the command and the copying of its reply both happen
    // within its scope.
    const kq::link::ExportLock lock(icdev);
    return mf::request_export(icdev, kq::link::kCmdRequest, mode, tagtype);
}

int16_t KQ_API rf_request_std(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype) {
    const kq::link::ExportLock lock(icdev);
    return mf::request_export(icdev, kq::link::kCmdRequestStd, mode, tagtype);
}

int16_t KQ_API rf_anticoll(ReaderHandle icdev, unsigned char bcnt, kq_ulong* snr) {
    const kq::link::ExportLock lock(icdev);
    if (!snr) return kq::link::kRange;
    return mf::anticollision(icdev, bcnt, *snr);
}

int16_t KQ_API rf_select(ReaderHandle icdev, kq_ulong snr, unsigned char* size) {
    const kq::link::ExportLock lock(icdev);
    if (!size) return kq::link::kRange;
    Reply r;
    mf::select_serial(icdev, snr, r);
    return mf::hand_back_arrived(r, size, mf::kSelectReplySize);
}

int16_t KQ_API rf_halt(ReaderHandle icdev) {
    const kq::link::ExportLock lock(icdev);
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdHalt, {}, r);
}

int16_t KQ_API rf_anticoll_level(ReaderHandle icdev, unsigned char level, unsigned char* snr) {
    const kq::link::ExportLock lock(icdev);
    if (!snr) return kq::link::kRange;
    const uint8_t payload[1] = {level};
    Reply r;
    kq::link::command(icdev, kq::link::kCmdAnticollLevel, payload, r);
    return mf::hand_back_arrived(r, snr, mf::kSerialSize);
}

int16_t KQ_API rf_select_2(ReaderHandle icdev, const unsigned char* snr, unsigned char* size) {
    const kq::link::ExportLock lock(icdev);
    if (!snr || !size) return kq::link::kRange;
    Reply r;
    // The serial is taken straight from the caller's buffer, which must hold kSerialSize bytes.
    kq::link::command(icdev, kq::link::kCmdSelect2, {snr, mf::kSerialSize}, r);
    return mf::hand_back_arrived(r, size, mf::kSelectReplySize);
}

int16_t KQ_API rf_card(ReaderHandle icdev, unsigned char mode, kq_ulong* snr) {
    const kq::link::ExportLock lock(icdev);
    if (!snr) return kq::link::kRange;
    // A local takes the serial, so a select that fails after a good anticollision leaves *snr as
    // it was.
    kq_ulong found = 0;
    const Status s = mf::select_card(icdev, mode, true, found);
    if (s != kq::link::kOk) return s;
    *snr = found;
    return kq::link::kOk;
}

// Fills 7 bytes: the first 3 of block 0 go to snr[0..2], the first 4 of block 1 to snr[3..6]. The
// anticollision serial serves only to select the card.
int16_t KQ_API rf_get_snr(ReaderHandle icdev, unsigned char* snr) {
    const kq::link::ExportLock lock(icdev);
    if (!snr) return kq::link::kRange;
    kq_ulong serial = 0;
    Status s = mf::select_card(icdev, 1, true, serial);
    if (s != kq::link::kOk) return s;
    Reply r;
    s = mf::read_block(icdev, 0, r);
    if (s != kq::link::kOk) return s;
    // Copied before r is used again for block 1; if that second read fails, these 3 bytes have
    // already been written.
    r.copy(0, 3, snr);
    s = mf::read_block(icdev, 1, r);
    if (s != kq::link::kOk) return s;
    r.copy(0, 4, snr + 3);
    return kq::link::kOk;
}

}  // extern "C"
