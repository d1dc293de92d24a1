// SRIX4K tags: poll (command 0x67) and the tag commands carried in command 0x68.
#include "cards/cards.h"
#include "kovax_qj.h"

namespace kq::cards {

namespace {
// Tag command codes.
constexpr uint8_t kReadBlock = 0x08;
constexpr uint8_t kWriteBlock = 0x09;
constexpr uint8_t kGetUid = 0x0B;
constexpr uint8_t kResetToInventory = 0x0C;
constexpr uint8_t kSelect = 0x0E;
constexpr uint8_t kCompletion = 0x0F;

Status srix_simple(ReaderHandle h, uint8_t tag_command) {
    const uint8_t payload[1] = {tag_command};
    return exchange_dropped(h, link::kCmdSrix, payload);
}
}  // namespace

}  // namespace kq::cards

// Outputs get the reply's first bytes, zeros for those a short reply lacks; an empty reply
// hands back nothing (KQ_E_FORM).
extern "C" {

using namespace kq;  // link::, cards::

int16_t KQ_API srix4k_poll(ReaderHandle icdev, unsigned char* chip_id) {
    const link::ExportLock lock(icdev);
    if (chip_id == nullptr) return link::kRange;
    return cards::exchange_fixed(icdev, link::kCmdSrixPoll, {}, chip_id, 1);
}

int16_t KQ_API srix4k_select(ReaderHandle icdev, unsigned char chip_id) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[2] = {cards::kSelect, chip_id};
    link::Reply r;
    if (link::command(icdev, link::kCmdSrix, payload, r) != link::kOk) return r.status;
    // An empty reply echoes no chip ID, not even chip ID 0.
    return r.starts_with(chip_id) ? link::kOk : link::kSrixSelectAck;
}

int16_t KQ_API srix4k_completion(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::srix_simple(icdev, cards::kCompletion);
}

int16_t KQ_API srix4k_reset_to_inventory(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return cards::srix_simple(icdev, cards::kResetToInventory);
}

int16_t KQ_API srix4k_read(ReaderHandle icdev, unsigned char block, unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (data == nullptr) return link::kRange;
    const uint8_t payload[2] = {cards::kReadBlock, block};
    return cards::exchange_fixed(icdev, link::kCmdSrix, payload, data, 4);
}

int16_t KQ_API srix4k_write(ReaderHandle icdev, unsigned char block, const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (data == nullptr) return link::kRange;
    const uint8_t payload[6] = {cards::kWriteBlock, block, data[0], data[1], data[2], data[3]};
    return cards::exchange_dropped(icdev, link::kCmdSrix, payload);
}

int16_t KQ_API srix4k_getuid(ReaderHandle icdev, unsigned char* uid) {
    const link::ExportLock lock(icdev);
    if (uid == nullptr) return link::kRange;
    const uint8_t payload[1] = {cards::kGetUid};
    return cards::exchange_fixed(icdev, link::kCmdSrix, payload, uid, 8);
}

}  // extern "C"
