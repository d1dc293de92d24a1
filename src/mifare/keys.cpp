// MIFARE Classic keys and authentication: the reader's key store (rf_load_key and its hex
// twin, with the sector rows of the reader mode), the three authentication commands, and
// the request-select-authenticate sequence.
#include "firmware/key_rows.h"
#include "mifare/mifare.h"

namespace kq::mifare {

std::atomic<int32_t> reader_mode{0};

namespace {
constexpr unsigned char kMaxAuthMode = 7;
}  // namespace

}  // namespace kq::mifare

extern "C" {

using kq::mifare::Reply;
using kq::mifare::Status;
namespace mf = kq::mifare;

int32_t KQ_API Set_Reader_Mode(unsigned char mode) {
    // Process-wide, for every reader: no handle names one (atomic, so safe from any thread).
    mf::reader_mode = mode;
    return mode;
}

int16_t KQ_API rf_load_key(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                           const unsigned char* key) {
    const kq::link::ExportLock lock(icdev);
    if (!key) return kq::link::kRange;
    // Only reader modes 0 and 1 have a table of rows; any other mode has no row to send.
    const int32_t reader_mode = mf::reader_mode;  // read once: another thread may change it
    if (reader_mode != 0 && reader_mode != 1) return kq::link::kRange;
    const auto& table = *kq::firmware::kKeyRowTables[static_cast<std::size_t>(reader_mode)];
    uint8_t payload[18] = {};
    payload[0] = mode;
    payload[1] = secnr;
    // Sectors past the table's last row (16, the row of zeros) get that row of zeros too, so
    // the key store's upper sectors (those of 4K cards) can be loaded; nothing past the
    // table is read.
    const std::size_t row =
        secnr < kq::firmware::kKeyRowCount ? secnr : kq::firmware::kKeyRowCount - 1;
    std::memcpy(payload + 2, table[row].data(), table[row].size());
    std::memcpy(payload + 10, key, mf::kKeySize);
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdLoadKey, payload, r);
}

int16_t KQ_API rf_load_key_hex(ReaderHandle icdev, unsigned char mode, unsigned char secnr,
                               const char* hexkey) {
    const kq::link::ExportLock lock(icdev);
    if (!hexkey) return kq::link::kRange;
    unsigned char key[mf::kKeySize + 1];
    if (a_hex(hexkey, key, 2 * mf::kKeySize) != kq::link::kOk) return kq::link::kRange;
    return rf_load_key(icdev, mode, secnr, key);
}

int16_t KQ_API rf_authentication(ReaderHandle icdev, unsigned char mode, unsigned char secnr) {
    const kq::link::ExportLock lock(icdev);
    if (mode > mf::kMaxAuthMode) return kq::link::kRange;
    const uint8_t payload[2] = {mode, secnr};
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdAuthentication, payload, r);
}

int16_t KQ_API rf_authentication_key(ReaderHandle icdev, unsigned char mode, unsigned char addr,
                                     const unsigned char* key) {
    const kq::link::ExportLock lock(icdev);
    if (!key || mode > mf::kMaxAuthMode) return kq::link::kRange;
    uint8_t payload[2 + mf::kKeySize] = {mode, addr};
    std::memcpy(payload + 2, key, mf::kKeySize);
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdAuthenticationKey, payload, r);
}

int16_t KQ_API rf_authentication_2(ReaderHandle icdev, unsigned char mode, unsigned char keynr,
                                   unsigned char blocknr) {
    const kq::link::ExportLock lock(icdev);
    const uint8_t payload[3] = {mode, keynr, blocknr};
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdAuthentication2, payload, r);
}

int16_t KQ_API rf_HL_authentication(ReaderHandle icdev, unsigned char reqmode, kq_ulong snr,
                                    unsigned char authmode, unsigned char secnr) {
    const kq::link::ExportLock lock(icdev);
    const unsigned char r = reqmode & 0x83;
    const Status s = mf::select_card(icdev, r, r <= 1, snr);
    if (s != kq::link::kOk) return s;
    return rf_authentication(icdev, authmode, secnr);
}

}  // extern "C"
