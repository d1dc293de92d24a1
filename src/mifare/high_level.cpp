// MIFARE Classic high-level operations: one call per card transaction (find, select,
// authenticate, operate, verify, halt), over the single commands of the family.
#include "mifare/mifare.h"

namespace kq::mifare {
namespace {

// Bits 2 to 4 hold the authentication mode, so the result is 0 to 7 and passes rf_authentication's
// range check whatever the caller sends. Mode 0x92 gives 4; its other bits, 0x82, belong to the
// card selection.
unsigned char auth_mode_of(unsigned char mode) {
    return (mode & 0x1C) >> 2;
}

// The selection (anticollision when bits 1 and 7 of the mode are clear), then the
// authentication of `sector`. `snr` is read for the select and overwritten by the
// anticollision as soon as it succeeds.
Status opening(ReaderHandle h, unsigned char request_mode, unsigned char mode, kq_ulong& snr,
               unsigned char sector) {
    // Masked values 0 and 1 run the anticollision; 2, 3 and anything with bit 7 select the serial
    // number already in `snr`. Mode 0x05 masks to 1 and runs it, 0x06 masks to 2 and does not.
    const Status s = select_card(h, request_mode, (mode & 0x83) <= 1, snr);
    if (s != link::kOk) return s;
    return rf_authentication(h, auth_mode_of(mode), sector);
}

// Reads both value copies of a sector (blocks b1 and b2).
Status read_copies(ReaderHandle h, unsigned char b1, unsigned char b2, kq_ulong& work,
                   kq_ulong& backup) {
    // If b1 fails, `backup` keeps its old content. The copies are not compared here: change_value
    // checks them against each other, rf_HL_initval against the value it wrote.
    const Status s = read_value(h, b1, work);
    if (s != link::kOk) return s;
    return read_value(h, b2, backup);
}

// rf_HL_decrement and rf_HL_increment: the same sequence around a different card command.
Status change_value(ReaderHandle h, unsigned char mode, unsigned char sector, kq_ulong amount,
                    kq_ulong snr, kq_ulong* new_value, kq_ulong* snr_out, bool increment) {
    // Refused before the card is touched. With sector 63 as the limit, b2 is at most 254 and fits
    // its byte.
    if (!new_value || !snr_out || sector > kLastSector) return link::kRange;
    const auto b1 = static_cast<unsigned char>(4 * sector + 1);
    const auto b2 = static_cast<unsigned char>(4 * sector + 2);
    Status s = opening(h, mode & 0x83, mode, snr, sector);
    if (s != link::kOk) return s;
    kq_ulong work = 0, backup = 0;
    s = read_value(h, b1, work);
    if (s != link::kOk) return s;
    // The limits are tested before the backup is read, so kIncrement or kDecrement wins over
    // kVerify. From 0xFFFFFFF0 an amount of 0x0E is accepted and 0x0F refused; a decrement by the
    // whole value is accepted and leaves 0.
    if (increment) {
        if (!increment_allowed(work, amount)) return link::kIncrement;
    } else if (work < amount) {
        return link::kDecrement;
    }
    s = read_value(h, b2, backup);
    if (s != link::kOk) return s;
    // Copies that disagree stop the call while the card is still unchanged.
    if (work != backup) return link::kVerify;
    // This call reads and checks b1 again, then changes it and transfers the result back to b1. If
    // a later step fails before b2 is written, a nonzero amount leaves the copies different, and
    // the next call ends in kVerify above.
    s = increment ? rf_increment(h, b1, amount) : rf_decrement(h, b1, amount);
    if (s != link::kOk) return s;
    // Copy the new working value into the backup: restore it into the register, transfer.
    s = rf_restore(h, b1);
    if (s != link::kOk) return s;
    s = rf_transfer(h, b2);
    if (s != link::kOk) return s;
    // *new_value is filled as soon as b1 reads well, so it can be set even when the call then
    // returns an error.
    s = read_copies(h, b1, b2, *new_value, backup);
    if (s != link::kOk) return s;
    if (*new_value != backup) return link::kVerify;
    // The card already holds the new value here: a failed halt returns its error and leaves
    // *snr_out unwritten, but undoes nothing.
    s = rf_halt(h);
    if (s != link::kOk) return s;
    *snr_out = snr;
    return link::kOk;
}
}  // namespace
}  // namespace kq::mifare

extern "C" {

using kq::mifare::Reply;
using kq::mifare::Status;
namespace mf = kq::mifare;

int16_t KQ_API rf_HL_decrement(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr) {
    const kq::link::ExportLock lock(icdev);
    return mf::change_value(icdev, mode, secnr, value, snr, svalue, ssnr, false);
}

int16_t KQ_API rf_HL_increment(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               kq_ulong value, kq_ulong snr, kq_ulong* svalue, kq_ulong* ssnr) {
    const kq::link::ExportLock lock(icdev);
    return mf::change_value(icdev, mode, secnr, value, snr, svalue, ssnr, true);
}

int16_t KQ_API rf_HL_write(ReaderHandle icdev, unsigned char mode, unsigned char adr, kq_ulong* snr,
                           const unsigned char* data) {
    const kq::link::ExportLock lock(icdev);
    if (!snr || !data) return kq::link::kRange;
    // `*snr` goes in by reference: an anticollision replaces the caller's serial number even if a
    // later step fails. Block 9 authenticates sector 9 / 4 = 2.
    Status s = mf::opening(icdev, mode & 0x83, mode, *snr, adr / 4);
    if (s != kq::link::kOk) return s;
    s = rf_write(icdev, adr, data);
    if (s != kq::link::kOk) return s;
    Reply back;
    s = mf::read_block(icdev, adr, back);
    if (s != kq::link::kOk) return s;
    if (std::memcmp(back.data.data(), data, mf::kBlockSize) != 0) return kq::link::kVerify;
    return rf_halt(icdev);
}

int16_t KQ_API rf_HL_writehex(ReaderHandle icdev, unsigned char mode, unsigned char adr,
                              kq_ulong* snr, const char* data) {
    const kq::link::ExportLock lock(icdev);
    unsigned char block[mf::kBlockSize + 1];
    // 32 hex digits make the 16 bytes; bad text is refused before any card command.
    if (!snr || !data || a_hex(data, block, 2 * mf::kBlockSize) != kq::link::kOk)
        return kq::link::kRange;
    return rf_HL_write(icdev, mode, adr, snr, block);
}

int16_t KQ_API rf_HL_read(ReaderHandle icdev, unsigned char mode, unsigned char adr, kq_ulong snr,
                          unsigned char* data, kq_ulong* nsnr) {
    const kq::link::ExportLock lock(icdev);
    if (!data || !nsnr) return kq::link::kRange;
    // `snr` is this function's own copy, so the serial number found reaches the caller only at the
    // end.
    Status s = mf::opening(icdev, mode, mode, snr, adr / 4);
    if (s != kq::link::kOk) return s;
    Reply first, second;
    s = mf::read_block(icdev, adr, first);
    if (s != kq::link::kOk) return s;
    // The block is read twice and both readings must match in all 16 bytes before any is handed
    // out.
    s = mf::read_block(icdev, adr, second);
    if (s != kq::link::kOk) return s;
    if (std::memcmp(first.data.data(), second.data.data(), mf::kBlockSize) != 0)
        return kq::link::kVerify;
    s = rf_halt(icdev);
    if (s != kq::link::kOk) return s;
    first.copy(0, mf::kBlockSize, data);
    // The serial number follows the block, so `data` needs room for 20 bytes, not 16.
    mf::serial_bytes(snr, data + mf::kBlockSize);
    *nsnr = snr;
    return kq::link::kOk;
}

int16_t KQ_API rf_HL_readhex(ReaderHandle icdev, unsigned char mode, unsigned char adr,
                             kq_ulong snr, char* data, kq_ulong* nsnr) {
    const kq::link::ExportLock lock(icdev);
    if (!data || !nsnr) return kq::link::kRange;
    // Sized for the 4 serial bytes that rf_HL_read appends; only the 16 block bytes become hex,
    // and the serial number is returned through `nsnr`.
    unsigned char block[mf::kBlockSize + mf::kSerialSize];
    const Status s = rf_HL_read(icdev, mode, adr, snr, block, nsnr);
    if (s != kq::link::kOk) return s;
    return hex_a(block, data, mf::kBlockSize);
}

int16_t KQ_API rf_HL_initval(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                             kq_ulong value, kq_ulong* snr) {
    const kq::link::ExportLock lock(icdev);
    if (!snr) return kq::link::kRange;
    // Tested here although rf_initval refuses it too, so that no card is selected for a value that
    // cannot be stored.
    if (value == mf::kValueNotAllowed) return kq::link::kForm;
    if (secnr > mf::kLastSector) return kq::link::kRange;
    // Sector 2 uses blocks 9 and 10.
    const auto b1 = static_cast<unsigned char>(4 * secnr + 1);
    const auto b2 = static_cast<unsigned char>(4 * secnr + 2);
    Status s = mf::opening(icdev, mode, mode, *snr, secnr);
    if (s != kq::link::kOk) return s;
    s = rf_initval(icdev, b1, value);
    if (s != kq::link::kOk) return s;
    s = rf_initval(icdev, b2, value);
    if (s != kq::link::kOk) return s;
    kq_ulong work = 0, backup = 0;
    s = mf::read_copies(icdev, b1, b2, work, backup);
    if (s != kq::link::kOk) return s;
    // Both copies must hold what was written, not merely agree with each other.
    if (work != value || backup != value) return kq::link::kVerify;
    return rf_halt(icdev);
}

}  // extern "C"
