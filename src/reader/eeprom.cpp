// The reader EEPROM and serial-number store: chunked reads and writes with commands 0x37 and
// 0x38, the application-area exports and the 16-byte serial number at address 400.
#include "reader/eeprom.h"

#include <cstring>

#include "families/exchange.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"

namespace kq::reader {

using link::Status;

namespace {
// Splits EEPROM transfers into exchanges of at most 40 data bytes, each led by a three-byte header
// with address and count. The exports check their own narrower address windows and then call the
// two chunk functions, which check the wider limits and null pointers again. The display and
// RS-485 settings use the write function directly, because their addresses lie outside the window
// open to rf_swr_eeprom.
void put_header(uint8_t* payload, int address, int n) {
    // Low address byte first: address 400 (0x0190) with 16 bytes gives 90 01 10.
    payload[0] = static_cast<uint8_t>(address);
    payload[1] = static_cast<uint8_t>(address >> 8);
    payload[2] = static_cast<uint8_t>(n);
}
}  // namespace

Status eeprom_read_chunks(link::ReaderHandle handle, int16_t address, int16_t length,
                          uint8_t* dest) {
    // Address and length are checked separately, not their sum; a caller has to keep the end of
    // the transfer inside the EEPROM.
    if (address < 0 || address >= kEepromSize || length < 1 || length > kEepromSize)
        return link::kRange;
    if (dest == nullptr) return link::kRange;
    for (int done = 0; done < length;) {
        // A length of 100 runs as 40, 40 and 20.
        const int n = length - done < kEepromChunk ? length - done : kEepromChunk;
        uint8_t payload[3];
        put_header(payload, address + done, n);
        link::Reply r;
        // The result is not tested here: the reply carries the status too, and hand_back works
        // from the reply.
        link::command(handle, link::kCmdEepromRead, payload, r);
        // A reader that answered fewer bytes than asked leaves zeros, not stale bytes; one that
        // answered none has read nothing (kForm).
        const Status status = families::hand_back(r, dest + done, static_cast<std::size_t>(n));
        // Chunks read before a failure are already in dest, so a failed call can leave it partly
        // filled.
        if (status != link::kOk) return status;
        done += n;
    }
    return link::kOk;
}

Status eeprom_write_chunks(link::ReaderHandle handle, int16_t address, int16_t length,
                           const uint8_t* src) {
    if (address < 0 || address >= kEepromSize || length < 0 || length > kEepromSize)
        return link::kRange;
    if (length > 0 && src == nullptr) return link::kRange;
    for (int done = 0; done < length;) {
        const int n = length - done < kEepromChunk ? length - done : kEepromChunk;
        uint8_t payload[3 + kEepromChunk];
        put_header(payload, address + done, n);
        std::memcpy(payload + 3, src + done, static_cast<std::size_t>(n));
        const Status status = families::exchange_dropped(
            handle, link::kCmdEepromWrite, {payload, static_cast<std::size_t>(3 + n)});
        // Stops at the first failure without undoing anything: the chunks before it have already
        // been sent and accepted.
        if (status != link::kOk) return status;
        done += n;
    }
    return link::kOk;
}

}  // namespace kq::reader

extern "C" {

int16_t KQ_API rf_srd_eeprom(ReaderHandle icdev, short offset, short length, unsigned char* dest) {
    const kq::link::ExportLock lock(icdev);
    // The sum is computed as int, so two shorts cannot overflow it. Offset 290 with length 10
    // passes, with length 11 it is refused.
    if (offset < 0 || offset > kq::reader::kEepromReadEnd || length < 1 ||
        offset + length > kq::reader::kEepromReadEnd)
        return kq::link::kRange;
    return kq::reader::eeprom_read_chunks(icdev, offset, length, dest);
}

int16_t KQ_API rf_swr_eeprom(ReaderHandle icdev, short offset, short length,
                             const unsigned char* src) {
    const kq::link::ExportLock lock(icdev);
    // The end at 384 keeps this export away from the settings at 392 to 396 and the serial number
    // at 400.
    if (offset < 0 || offset >= kq::reader::kEepromWriteEnd || length < 1 ||
        offset + length > kq::reader::kEepromWriteEnd)
        return kq::link::kRange;
    return kq::reader::eeprom_write_chunks(icdev, offset, length, src);
}

int16_t KQ_API rf_srd_snr(ReaderHandle icdev, short length, unsigned char* dest) {
    const kq::link::ExportLock lock(icdev);
    // Only the full 16 bytes are accepted, which fit in one exchange. Addresses 400 to 415 lie
    // beyond kEepromReadEnd, so rf_srd_eeprom cannot reach them.
    if (length != kq::reader::kSerialNumberLength) return kq::link::kRange;
    return kq::reader::eeprom_read_chunks(icdev, kq::reader::kSerialNumberAddress,
                                          kq::reader::kSerialNumberLength, dest);
}

int16_t KQ_API rf_swr_snr(ReaderHandle icdev, short length, const unsigned char* src) {
    const kq::link::ExportLock lock(icdev);
    if (length != kq::reader::kSerialNumberLength) return kq::link::kRange;
    return kq::reader::eeprom_write_chunks(icdev, kq::reader::kSerialNumberAddress,
                                           kq::reader::kSerialNumberLength, src);
}

}  // extern "C"
