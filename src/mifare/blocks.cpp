// MIFARE Classic block and value operations: block read/write and their hex twins, the
// value register commands, value blocks kept on the host (initval, readval, increment,
// decrement), the short value block in block 4, and the verification rf_check_write.
#include "mifare/mifare.h"

namespace kq::mifare {
namespace {
constexpr kq_ulong kValueNotAllowed = 0xFFFFFFFF;
constexpr unsigned char kShortValueBlock = 4;

void put_u32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// One command with the payload block, 32-bit amount (low byte first).
Status block_amount(ReaderHandle h, uint8_t code, unsigned char block, uint32_t amount) {
    uint8_t payload[5] = {block};
    put_u32(payload + 1, amount);
    return link::command(h, code, payload);
}

Status block_only(ReaderHandle h, uint8_t code, unsigned char block) {
    const uint8_t payload[1] = {block};
    return link::command(h, code, payload);
}

// A copy of the short value block at `at` is valid when both complement bytes match.
bool short_copy_valid(const uint8_t* at) {
    return at[2] == static_cast<uint8_t>(~at[0]) && at[3] == static_cast<uint8_t>(~at[1]);
}
}  // namespace
}  // namespace kq::mifare

extern "C" {

using kq::mifare::Status;
namespace mf = kq::mifare;

int16_t KQ_API rf_read(ReaderHandle icdev, unsigned char adr, unsigned char* data) {
    const uint8_t payload[1] = {adr};
    return kq::link::command(icdev, 0x46, payload, {data, mf::kBlockSize});
}

int16_t KQ_API rf_write(ReaderHandle icdev, unsigned char adr, const unsigned char* data) {
    uint8_t payload[1 + mf::kBlockSize] = {adr};
    std::memcpy(payload + 1, data, mf::kBlockSize);
    return kq::link::command(icdev, 0x47, payload);
}

int16_t KQ_API rf_restore(ReaderHandle icdev, unsigned char adr) {
    return mf::block_only(icdev, 0x4A, adr);
}

int16_t KQ_API rf_transfer(ReaderHandle icdev, unsigned char adr) {
    return mf::block_only(icdev, 0x4B, adr);
}

int16_t KQ_API rf_decrement_transfer(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    return mf::block_amount(icdev, 0x57, adr, value);
}

int16_t KQ_API rf_read_hex(ReaderHandle icdev, unsigned char adr, char* data) {
    uint8_t block[mf::kScratchBlock] = {};
    const Status s = rf_read(icdev, adr, block);
    if (s != kq::link::kOk) return s;
    return hex_a(block, data, mf::kBlockSize);
}

int16_t KQ_API rf_write_hex(ReaderHandle icdev, unsigned char adr, const char* data) {
    unsigned char block[mf::kBlockSize + 1];
    if (a_hex(data, block, 2 * mf::kBlockSize) != kq::link::kOk) return kq::link::kRange;
    return rf_write(icdev, adr, block);
}

int16_t KQ_API rf_readval(ReaderHandle icdev, unsigned char adr, kq_ulong* value) {
    uint8_t b[mf::kScratchBlock] = {};
    if (rf_read(icdev, adr, b) != kq::link::kOk) return kq::link::kValueRead;
    // The check is looser than the format: the complements are not compared.
    if (std::memcmp(b, b + 8, 4) != 0) return kq::link::kForm;
    if (b[12] != b[14] || b[13] != b[15]) return kq::link::kForm;
    *value = mf::get_u32(b);
    return kq::link::kOk;
}

int16_t KQ_API rf_initval(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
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
    kq_ulong current = 0;
    if (rf_readval(icdev, adr, &current) != kq::link::kOk) return kq::link::kValueRead;
    if (static_cast<uint32_t>(current + value) == mf::kValueNotAllowed) return kq::link::kIncrement;
    const Status s = mf::block_amount(icdev, 0x48, adr, value);
    if (s != kq::link::kOk) return s;
    return rf_transfer(icdev, adr);
}

int16_t KQ_API rf_decrement(ReaderHandle icdev, unsigned char adr, kq_ulong value) {
    kq_ulong current = 0;
    if (rf_readval(icdev, adr, &current) != kq::link::kOk) return kq::link::kValueRead;
    if (static_cast<uint32_t>(current) < static_cast<uint32_t>(value)) return kq::link::kDecrement;
    const Status s = mf::block_amount(icdev, 0x49, adr, value);
    if (s != kq::link::kOk) return s;
    return rf_transfer(icdev, adr);
}

int16_t KQ_API rf_readval_ml(ReaderHandle icdev, unsigned short* value) {
    uint8_t b[mf::kScratchBlock] = {};
    if (rf_read(icdev, mf::kShortValueBlock, b) != kq::link::kOk) return kq::link::kValueRead;
    const uint8_t* copy = mf::short_copy_valid(b)       ? b
                          : mf::short_copy_valid(b + 4) ? b + 4
                                                        : nullptr;
    if (!copy) return kq::link::kRange;
    *value = static_cast<unsigned short>(copy[0] | copy[1] << 8);
    return kq::link::kOk;
}

int16_t KQ_API rf_initval_ml(ReaderHandle icdev, unsigned short value) {
    uint8_t b[mf::kBlockSize];
    std::memset(b, 0xFF, sizeof b);
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
    b[2] = static_cast<uint8_t>(~b[0]);
    b[3] = static_cast<uint8_t>(~b[1]);
    return rf_write(icdev, mf::kShortValueBlock, b);
}

int16_t KQ_API rf_decrement_ml(ReaderHandle icdev, unsigned short value) {
    unsigned char port = 0;
    // A reader that answers the port query decrements and transfers in one command.
    if (rf_getport(icdev, &port) == kq::link::kOk)
        return rf_decrement_transfer(icdev, mf::kShortValueBlock, value);
    uint8_t b[mf::kScratchBlock] = {};
    if (rf_read(icdev, mf::kShortValueBlock, b) != kq::link::kOk) return kq::link::kValueRead;
    unsigned char address = 0;
    if (mf::short_copy_valid(b))
        address = 4;
    else if (mf::short_copy_valid(b + 4))
        address = 5;
    else
        return kq::link::kRange;
    return mf::block_amount(icdev, 0x49, address, value);
}

int16_t KQ_API rf_check_write(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                              unsigned char adr, const unsigned char* data) {
    uint8_t block[mf::kScratchBlock] = {};
    unsigned short type = 0;
    unsigned char reply[mf::kSelectReplySize] = {};
    Status s = rf_request(icdev, 1, &type);
    if (s != kq::link::kOk) return s;
    s = rf_select(icdev, snr, reply);  // the caller names the card: no anticollision
    if (s != kq::link::kOk) return s;
    s = rf_authentication(icdev, authmode, adr / 4);
    if (s != kq::link::kOk) return s;
    s = rf_read(icdev, adr, block);
    if (s != kq::link::kOk) return s;
    return std::memcmp(block, data, mf::kBlockSize) == 0 ? kq::link::kOk : kq::link::kVerify;
}

int16_t KQ_API rf_check_writehex(ReaderHandle icdev, kq_ulong snr, unsigned char authmode,
                                 unsigned char adr, const char* data) {
    unsigned char block[mf::kBlockSize + 1];
    if (a_hex(data, block, 2 * mf::kBlockSize) != kq::link::kOk) return kq::link::kRange;
    return rf_check_write(icdev, snr, authmode, adr, block);
}

}  // extern "C"
