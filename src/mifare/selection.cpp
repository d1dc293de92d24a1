// MIFARE Classic card selection: request, anticollision, select and halt one by one, and
// the two sequences that hand back a serial number (rf_card, rf_get_snr).
#include "mifare/mifare.h"

namespace kq::mifare {
namespace {
Status request(ReaderHandle h, uint8_t code, unsigned char mode, unsigned short* type) {
    const uint8_t payload[1] = {static_cast<uint8_t>(mode & 0x81)};
    // The card type's own two bytes bound the copy, whatever length the reply has.
    return link::command(h, code, payload, {bytes_of(type), kCardTypeSize});
}

// Request (mode 1), anticollision and select: the opening of rf_get_snr.
Status find_and_select(ReaderHandle h, unsigned char mode) {
    unsigned short type = 0;
    kq_ulong serial = 0;
    unsigned char reply[kSelectReplySize] = {};
    Status s = rf_request(h, mode, &type);
    if (s != link::kOk) return s;
    s = rf_anticoll(h, 0, &serial);
    if (s != link::kOk) return s;
    return rf_select(h, serial, reply);
}
}  // namespace
}  // namespace kq::mifare

extern "C" {

using kq::mifare::Status;
namespace mf = kq::mifare;

int16_t KQ_API rf_request(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype) {
    return mf::request(icdev, 0x41, mode, tagtype);
}

int16_t KQ_API rf_request_std(ReaderHandle icdev, unsigned char mode, unsigned short* tagtype) {
    return mf::request(icdev, 0x2F, mode, tagtype);
}

int16_t KQ_API rf_anticoll(ReaderHandle icdev, unsigned char bcnt, kq_ulong* snr) {
    const uint8_t payload[5] = {bcnt, 0, 0, 0, 0};
    return kq::link::command(icdev, 0x42, payload, {mf::bytes_of(snr), mf::kSerialSize});
}

int16_t KQ_API rf_select(ReaderHandle icdev, kq_ulong snr, unsigned char* size) {
    uint8_t payload[4];
    mf::serial_bytes(snr, payload);
    return kq::link::command(icdev, 0x43, payload, {size, mf::kSelectReplySize});
}

int16_t KQ_API rf_halt(ReaderHandle icdev) {
    return kq::link::command(icdev, 0x45, {});
}

int16_t KQ_API rf_anticoll_level(ReaderHandle icdev, unsigned char level, unsigned char* snr) {
    const uint8_t payload[1] = {level};
    return kq::link::command(icdev, 0x58, payload, {snr, mf::kSerialSize});
}

int16_t KQ_API rf_select_2(ReaderHandle icdev, const unsigned char* snr, unsigned char* size) {
    return kq::link::command(icdev, 0x59, {snr, mf::kSerialSize}, {size, mf::kSelectReplySize});
}

int16_t KQ_API rf_card(ReaderHandle icdev, unsigned char mode, kq_ulong* snr) {
    unsigned short type = 0;
    kq_ulong found = 0;
    unsigned char reply[mf::kSelectReplySize] = {};
    Status s = rf_request(icdev, mode, &type);
    if (s != kq::link::kOk) return s;
    s = rf_anticoll(icdev, 0, &found);
    if (s != kq::link::kOk) return s;
    s = rf_select(icdev, found, reply);
    if (s != kq::link::kOk) return s;
    *snr = found;
    return kq::link::kOk;
}

int16_t KQ_API rf_get_snr(ReaderHandle icdev, unsigned char* snr) {
    uint8_t block[mf::kScratchBlock] = {};
    Status s = mf::find_and_select(icdev, 1);
    if (s != kq::link::kOk) return s;
    s = rf_read(icdev, 0, block);
    if (s != kq::link::kOk) return s;
    std::memcpy(snr, block, 3);
    std::memset(block, 0, sizeof block);
    s = rf_read(icdev, 1, block);
    if (s != kq::link::kOk) return s;
    std::memcpy(snr + 3, block, 4);
    return kq::link::kOk;
}

}  // extern "C"
