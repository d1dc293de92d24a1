// MIFARE Classic block and value operations: block read/write and their hex twins, the
// value register commands, value blocks kept on the host (initval, readval, increment,
// decrement), the short value block in block 4, and the verification rf_check_write.
#include "mifare/mifare.h"

namespace kq::mifare {
namespace {
constexpr unsigned char kShortValueBlock = 4;

uint32_t get_u32(const Reply& r, std::size_t at) {
    return static_cast<uint32_t>(r.at(at)) | static_cast<uint32_t>(r.at(at + 1)) << 8 |
           static_cast<uint32_t>(r.at(at + 2)) << 16 | static_cast<uint32_t>(r.at(at + 3)) << 24;
}

// One command with the payload block, 32-bit amount (low byte first).
Status block_amount(ReaderHandle h, uint8_t code, unsigned char block, uint32_t amount) {
    uint8_t payload[5] = {block};
    put_u32(payload + 1, amount);
    Reply r;
    return link::command(h, code, payload, r);
}

Status block_only(ReaderHandle h, uint8_t code, unsigned char block) {
    const uint8_t payload[1] = {block};
    Reply r;
    return link::command(h, code, payload, r);
}

// A block read for a value: kValueRead when the exchange failed, kForm when it was short.
Status read_for_value(ReaderHandle h, unsigned char block, Reply& r) {
    const Status s = read_block(h, block, r);
    return s == link::kOk || s == link::kForm ? s : link::kValueRead;
}

// A copy of the short value block at `at` is valid when both complement bytes match.
bool short_copy_valid(const Reply& r, std::size_t at) {
    return r.at(at + 2) == static_cast<uint8_t>(~r.at(at)) &&
           r.at(at + 3) == static_cast<uint8_t>(~r.at(at + 1));
}

// Reads the short value block into `r` and finds where its valid copy starts (0 or 4):
// kValueRead or kForm as read_for_value, kRange when neither copy is valid.
Status read_short_value(ReaderHandle h, Reply& r, std::size_t& copy) {
    const Status s = read_for_value(h, kShortValueBlock, r);
    if (s != link::kOk) return s;
    if (!short_copy_valid(r, 0) && !short_copy_valid(r, 4)) return link::kRange;
    copy = short_copy_valid(r, 0) ? 0 : 4;
    return link::kOk;
}

// rf_increment and rf_decrement: the host checks the value it read (any failure of that
// read is kValueRead), then the card command and the transfer back to the block.
Status change_value(ReaderHandle h, unsigned char block, uint32_t amount, bool increment) {
    kq_ulong current = 0;
    if (read_value(h, block, current) != link::kOk) return link::kValueRead;
    if (increment && !increment_allowed(current, amount)) return link::kIncrement;
    if (!increment && current < amount) return link::kDecrement;
    const Status s =
        block_amount(h, increment ? link::kCmdIncrement : link::kCmdDecrement, block, amount);
    if (s != link::kOk) return s;
    return block_only(h, link::kCmdTransfer, block);
}
}  // namespace

Status read_value(ReaderHandle h, unsigned char block, kq_ulong& value) {
    Reply r;
    const Status s = read_for_value(h, block, r);
    if (s != link::kOk) return s;
    // The check is looser than the format: the complements are not compared.
    for (std::size_t i = 0; i < 4; ++i)
        if (r.at(i) != r.at(8 + i)) return link::kForm;
    if (r.at(12) != r.at(14) || r.at(13) != r.at(15)) return link::kForm;
    value = get_u32(r, 0);
    return link::kOk;
}

}  // namespace kq::mifare

extern "C" {

using kq::mifare::Reply;
using kq::mifare::Status;
namespace mf = kq::mifare;

int16_t KQ_API rf_read(ReaderHandle icdev, unsigned char adr, unsigned char* data) {
    const kq::link::ExportLock lock(icdev);
    if (!data) return kq::link::kRange;
    Reply r;
    const Status s = mf::read_block(icdev, adr, r);
    if (s != kq::link::kOk) return s;
    r.copy(0, mf::kBlockSize, data);
    return kq::link::kOk;
}

int16_t KQ_API rf_write(ReaderHandle icdev, unsigned char adr, const unsigned char* data) {
    const kq::link::ExportLock lock(icdev);
    if (!data) return kq::link::kRange;
    uint8_t payload[1 + mf::kBlockSize] = {adr};
    std::memcpy(payload + 1, data, mf::kBlockSize);
    Reply r;
    return kq::link::command(icdev, kq::link::kCmdWrite, payload, r);
}

int16_t KQ_API rf_restore(ReaderHandle icdev, unsigned char adr) {
    const kq::link::ExportLock lock(icdev);
    return mf::block_only(icdev, kq::link::kCmdRestore, adr);
}

int16_t KQ_API rf_transfer(ReaderHandle icdev, unsigned char adr) {
    const kq::link::ExportLock lock(icdev);
    return mf::block_only(icdev, kq::link::kCmdTransfer, adr);
}

int16_t KQ_API rf_decrement_transfer(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    const kq::link::ExportLock lock(icdev);
    return mf::block_amount(icdev, kq::link::kCmdDecrementTransfer, adr, value);
}

int16_t KQ_API rf_read_hex(ReaderHandle icdev, unsigned char adr, char* data) {
    const kq::link::ExportLock lock(icdev);
    if (!data) return kq::link::kRange;
    unsigned char block[mf::kBlockSize];
    const Status s = rf_read(icdev, adr, block);
    if (s != kq::link::kOk) return s;
    return hex_a(block, data, mf::kBlockSize);
}

int16_t KQ_API rf_write_hex(ReaderHandle icdev, unsigned char adr, const char* data) {
    const kq::link::ExportLock lock(icdev);
    unsigned char block[mf::kBlockSize + 1];
    if (!data || a_hex(data, block, 2 * mf::kBlockSize) != kq::link::kOk) return kq::link::kRange;
    return rf_write(icdev, adr, block);
}

int16_t KQ_API rf_readval(ReaderHandle icdev, unsigned char adr, kq_ulong* value) {
    const kq::link::ExportLock lock(icdev);
    if (!value) return kq::link::kRange;
    return mf::read_value(icdev, adr, *value);
}

int16_t KQ_API rf_initval(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    const kq::link::ExportLock lock(icdev);
    if (value == mf::kValueNotAllowed) return kq::link::kForm;
    uint8_t b[mf::kBlockSize];
    mf::put_u32(b, value);
    mf::put_u32(b + 4, ~static_cast<uint32_t>(value));
    mf::put_u32(b + 8, value);
    b[12] = adr;
    b[13] = static_cast<uint8_t>(~adr);
    b[14] = adr;
    b[15] = static_cast<uint8_t>(~adr);
    return rf_write(icdev, adr, b);
}

int16_t KQ_API rf_increment(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    const kq::link::ExportLock lock(icdev);
    return mf::change_value(icdev, adr, value, true);
}

int16_t KQ_API rf_decrement(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    const kq::link::ExportLock lock(icdev);
    return mf::change_value(icdev, adr, value, false);
}

int16_t KQ_API rf_readval_ml(ReaderHandle icdev, unsigned short* value) {
    const kq::link::ExportLock lock(icdev);
    if (!value) return kq::link::kRange;
    Reply r;
    std::size_t copy = 0;
    const Status s = mf::read_short_value(icdev, r, copy);
    if (s != kq::link::kOk) return s;
    *value = static_cast<unsigned short>(r.at(copy) | r.at(copy + 1) << 8);
    return kq::link::kOk;
}

int16_t KQ_API rf_initval_ml(ReaderHandle icdev, unsigned short value) {
    const kq::link::ExportLock lock(icdev);
    uint8_t b[mf::kBlockSize];
    std::memset(b, 0xFF, sizeof b);
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
    b[2] = static_cast<uint8_t>(~b[0]);
    b[3] = static_cast<uint8_t>(~b[1]);
    return rf_write(icdev, mf::kShortValueBlock, b);
}

int16_t KQ_API rf_decrement_ml(ReaderHandle icdev, unsigned short value) {
    const kq::link::ExportLock lock(icdev);
    // A reader that answers the port query decrements and transfers in one command; the
    // query's answer is its status alone, its data are not looked at.
    Reply r;
    if (kq::link::command(icdev, kq::link::kCmdGetPort, {}, r) == kq::link::kOk)
        return rf_decrement_transfer(icdev, mf::kShortValueBlock, value);
    std::size_t copy = 0;
    const Status s = mf::read_short_value(icdev, r, copy);
    if (s != kq::link::kOk) return s;
    // The copy's address: block 4 for the first copy, 5 for the second.
    const auto address = static_cast<unsigned char>(mf::kShortValueBlock + copy / 4);
    return mf::block_amount(icdev, kq::link::kCmdDecrement, address, value);
}

int16_t KQ_API rf_check_write(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                              unsigned char adr, const unsigned char* data) {
    const kq::link::ExportLock lock(icdev);
    if (!data) return kq::link::kRange;
    // The caller names the card: no anticollision.
    Status s = mf::select_card(icdev, 1, false, snr);
    if (s != kq::link::kOk) return s;
    s = rf_authentication(icdev, authmode, adr / 4);
    if (s != kq::link::kOk) return s;
    Reply r;
    s = mf::read_block(icdev, adr, r);
    if (s != kq::link::kOk) return s;
    return std::memcmp(r.data.data(), data, mf::kBlockSize) == 0 ? kq::link::kOk
                                                                 : kq::link::kVerify;
}

int16_t KQ_API rf_check_writehex(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                                 unsigned char adr, const char* data) {
    const kq::link::ExportLock lock(icdev);
    unsigned char block[mf::kBlockSize + 1];
    if (!data || a_hex(data, block, 2 * mf::kBlockSize) != kq::link::kOk) return kq::link::kRange;
    return rf_check_write(icdev, snr, authmode, adr, block);
}

}  // extern "C"
