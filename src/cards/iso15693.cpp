// ISO 15693 tags: tag_exchange, the standard command set (inventory, select, states, system
// information, block reads, writes and locks, AFI and DSFID), the verified single-block write
// and rf_get_datalen.
#include "cards/iso15693.h"

#include <bit>
#include <cstring>

#include "kovax_qj.h"

namespace kq::cards {

Status tag_exchange(ReaderHandle handle, uint8_t code, uint8_t sub, std::size_t n,
                    const uint8_t* data, Reply& r) {
    if (n > kMaxTagData) {  // beyond a length byte: refused before the length is cut
        r = Reply{};
        return r.status = link::kRange;
    }
    const uint8_t prefix[1] = {sub};
    return families::prefixed_exchange(handle, code, prefix, static_cast<uint8_t>(n), data, r);
}

Status iso_rule_a(ReaderHandle handle, uint8_t sub, std::size_t n, const uint8_t* data) {
    Reply r;
    if (tag_exchange(handle, link::kCmdIso15693, sub, n, data, r) != link::kOk) return r.status;
    return rule_a(r);
}

namespace {

constexpr std::size_t kInventoryRecord = 9;  // DSFID and UID
constexpr std::size_t kInventoryEntry = 3 + kInventoryRecord;  // statuses, flags, record
constexpr int kSlots = 16;
constexpr uint8_t kUidLastByte = 0xE0;
// 12 + 4 x 60 = 252 payload bytes: the most blocks one command frame carries.
constexpr unsigned kMaxWriteBlocks = 60;

// Data: flags, one parameter byte, the UID field (10 bytes), checked with rule A.
Status flags_byte_uid(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode, uint8_t value,
                      const unsigned char* uid) {
    if (uid_missing(mode, uid)) return link::kRange;
    uint8_t data[10] = {flags, value};
    put_uid_field(mode, uid, data + 2);
    return iso_rule_a(h, sub, sizeof data, data);
}

// Data: flags and the UID field (9 bytes), checked with rule A.
Status flags_uid(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode,
                 const unsigned char* uid) {
    if (uid_missing(mode, uid)) return link::kRange;
    uint8_t data[9] = {flags};
    put_uid_field(mode, uid, data + 1);
    return iso_rule_a(h, sub, sizeof data, data);
}

// Data: the address flag and the caller's UID (9 bytes), checked with `rule`.
Status addressed(ReaderHandle h, uint8_t sub, const unsigned char* uid,
                 Status (*rule)(const Reply&)) {
    if (uid == nullptr) return link::kRange;
    uint8_t data[9] = {kAddressedFlags};
    std::memcpy(data + 1, uid, 8);
    Reply r;
    if (tag_exchange(h, link::kCmdIso15693, sub, sizeof data, data, r) != link::kOk)
        return r.status;
    return rule(r);
}

// The block reads: rule B, then out[0] = the number of bytes after the two status bytes and
// all of them after it, whatever count was asked (out holds 1 + 253 bytes).
Status read_counted(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode, uint8_t first,
                    uint8_t count, const unsigned char* uid, unsigned char* out) {
    if (out == nullptr || uid_missing(mode, uid)) return link::kRange;
    uint8_t data[11] = {flags, first, count};
    put_uid_field(mode, uid, data + 3);
    Reply r;
    if (tag_exchange(h, link::kCmdIso15693, sub, sizeof data, data, r) != link::kOk)
        return r.status;
    const Status checked = rule_b(r);
    if (checked != link::kOk) return checked;
    // A reply without its two status bytes cannot be a successful read: it is refused as
    // malformed rather than reported as success.
    if (r.count < 2) return link::kForm;
    out[0] = static_cast<uint8_t>(r.copy_arrived(2, out + 1, link::kReplyRoom - 2));
    return link::kOk;
}

}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq::cards;
namespace link = kq::link;

int16_t KQ_API rf_inventory(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    const uint8_t data[3] = {static_cast<uint8_t>(0x06 | (mode & 0x03) << 4),
                             static_cast<uint8_t>((mode & 0x01) ? afi : 0x00), 0x00};
    Reply r;
    if (tag_exchange(icdev, link::kCmdIso15693, kSubInventory, 3, data, r) != link::kOk)
        return r.status;

    if (mode & 0x02) {  // one slot
        if (r.at(0) == 0 && r.at(1) == 0 && r.at(2) == 0) {
            // A success that ends before the tag's record has no tag to hand back.
            if (r.count < kInventoryEntry) return link::kForm;
            out[0] = kInventoryRecord;
            r.copy(3, kInventoryRecord, out + 1);
            return link::kOk;
        }
        return r.at(0) ? r.at(0) : r.at(1) ? r.at(1) : tag_error(r.at(3));
    }

    // Sixteen slots: one-byte statuses for empty or colliding slots, 12-byte entries for the
    // tags; anything else ends the scan, keeping the tags found before it.
    std::size_t p = 0;
    std::size_t taken = 0;
    for (int pass = 0; pass < kSlots; ++pass) {
        if (r.at(p) || r.at(p + 1)) {
            p += 1;
        } else if (r.at(p + 2) == 0 && r.at(p + 11) == kUidLastByte) {
            r.copy(p + 3, kInventoryRecord, out + 1 + taken);
            taken += kInventoryRecord;
            p += kInventoryEntry;
        } else {
            break;
        }
    }
    if (taken == 0) return 1;  // no tag answered
    out[0] = static_cast<uint8_t>(taken);
    return link::kOk;
}

int16_t KQ_API rf_select_uid(ReaderHandle icdev, const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return addressed(icdev, kSubSelect, uid, rule_a);
}

int16_t KQ_API rf_reset_to_ready(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_uid(icdev, kSubResetToReady, flags2(mode), mode, uid);
}

int16_t KQ_API rf_stay_quiet(ReaderHandle icdev, const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return addressed(icdev, kSubStayQuiet, uid, rule_b);
}

int16_t KQ_API rf_get_sysinfo(ReaderHandle icdev, unsigned char mode, const unsigned char* uid,
                              unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr || uid_missing(mode, uid)) return link::kRange;
    uint8_t data[9] = {flags2(mode)};
    put_uid_field(mode, uid, data + 1);
    Reply r;
    if (tag_exchange(icdev, link::kCmdIso15693, kSubSystemInfo, 9, data, r) != link::kOk)
        return r.status;
    const Status checked = rule_b(r);
    if (checked != link::kOk) return checked;
    // Information flags, UID, then one byte for each of DSFID, AFI, memory size, IC reference.
    const std::size_t length = 9 + std::popcount(static_cast<unsigned>(r.at(2) & 0x0F));
    // A success that ends before the record its flags announce has no record to hand back.
    if (r.count < 2 + length) return link::kForm;
    out[0] = static_cast<uint8_t>(length);
    r.copy(2, length, out + 1);
    return link::kOk;
}

int16_t KQ_API rf_read_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                unsigned char count, const unsigned char* uid, unsigned char* out) {
    const link::ExportLock lock(icdev);
    return read_counted(icdev, kSubReadBlocks, flags3(mode), mode, first, count, uid, out);
}

int16_t KQ_API rf_write_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                 unsigned char count, const unsigned char* uid,
                                 const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (count > kMaxWriteBlocks) return link::kRange;  // would not fit one command frame
    if ((count && data == nullptr) || uid_missing(mode, uid)) return link::kRange;
    uint8_t body[11 + 4 * kMaxWriteBlocks] = {flags3(mode), first, count};
    put_uid_field(mode, uid, body + 3);
    const std::size_t bytes = 4u * count;
    if (bytes) std::memcpy(body + 11, data, bytes);
    return iso_rule_a(icdev, kSubWriteBlocks, 11 + bytes, body);
}

int16_t KQ_API rf_lock_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                             const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_byte_uid(icdev, kSubLockBlock, flags3(mode), mode, block, uid);
}

int16_t KQ_API rf_write_AFI(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_byte_uid(icdev, kSubWriteAfi, flags3(mode), mode, afi, uid);
}

int16_t KQ_API rf_write_DSFID(ReaderHandle icdev, unsigned char mode, unsigned char dsfid,
                              const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_byte_uid(icdev, kSubWriteDsfid, flags3(mode), mode, dsfid, uid);
}

int16_t KQ_API rf_lock_DSFID(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_uid(icdev, kSubLockDsfid, flags3(mode), mode, uid);
}

int16_t KQ_API rf_get_mulblock_security(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                        unsigned char count, const unsigned char* uid,
                                        unsigned char* out) {
    const link::ExportLock lock(icdev);
    return read_counted(icdev, kSubBlockSecurity, flags2(mode), mode, first, count, uid, out);
}

int16_t KQ_API rf_lock_AFI(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    return flags_uid(icdev, kSubLockAfi, flags3(mode), mode, uid);
}

int16_t KQ_API rf_write_single_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                     const unsigned char* uid, const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (data == nullptr || uid_missing(mode, uid)) return link::kRange;
    const uint8_t m = static_cast<uint8_t>(mode | 0x04);
    // The write's own result is not used: the read-back decides.
    rf_write_mulblock(icdev, m, block, 1, uid, data);
    uint8_t read_back[1 + link::kReplyRoom - 2] = {};  // what rf_read_mulblock hands back
    const Status status = rf_read_mulblock(icdev, m, block, 1, uid, read_back);
    if (status != link::kOk) return status;
    const std::size_t read = read_back[0];
    // Fewer than 4 bytes read back cannot show the block's content: not confirmed.
    if (read < 4) return link::kAck;
    return std::memcmp(read_back + read - 3, data, 4) == 0 ? link::kOk : link::kAck;
}

int KQ_API rf_get_datalen(void) {
    return link::reply_length;
}

}  // extern "C"
