// SRIX4K tags: poll (command 0x67) and the tag commands carried in command 0x68.
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::cards {

namespace {
constexpr uint8_t kPoll = 0x67;
constexpr uint8_t kTag = 0x68;
// Tag command codes.
constexpr uint8_t kReadBlock = 0x08;
constexpr uint8_t kWriteBlock = 0x09;
constexpr uint8_t kGetUid = 0x0B;
constexpr uint8_t kResetToInventory = 0x0C;
constexpr uint8_t kSelect = 0x0E;
constexpr uint8_t kCompletion = 0x0F;

// One exchange into a cleared scratch buffer; on success `count` bytes from its start go to
// `out` (zeros beyond a shorter reply).
link::Status srix_exchange(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                           uint8_t* out, std::size_t count) {
    uint8_t scratch[link::kMaxReplyData] = {};
    const link::Status status = link::command(h, code, payload, scratch);
    if (status == link::kOk && count) std::memcpy(out, scratch, count);
    return status;
}

link::Status srix_select(ReaderHandle h, uint8_t chip_id) {
    const uint8_t payload[2] = {kSelect, chip_id};
    uint8_t echo = 0;
    const link::Status status = srix_exchange(h, kTag, payload, &echo, 1);
    if (status != link::kOk) return status;
    return echo == chip_id ? link::kOk : link::kSrixSelectAck;
}

link::Status srix_simple(ReaderHandle h, uint8_t tag_command) {
    const uint8_t payload[1] = {tag_command};
    return srix_exchange(h, kTag, payload, nullptr, 0);
}
}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::

int16_t KQ_API srix4k_poll(ReaderHandle icdev, unsigned char* chip_id) {
    return cards::srix_exchange(icdev, cards::kPoll, {}, chip_id, 1);
}

int16_t KQ_API srix4k_select(ReaderHandle icdev, unsigned char chip_id) {
    return cards::srix_select(icdev, chip_id);
}

int16_t KQ_API srix4k_completion(ReaderHandle icdev) {
    return cards::srix_simple(icdev, cards::kCompletion);
}

int16_t KQ_API srix4k_reset_to_inventory(ReaderHandle icdev) {
    return cards::srix_simple(icdev, cards::kResetToInventory);
}

int16_t KQ_API srix4k_read(ReaderHandle icdev, unsigned char block, unsigned char* data) {
    const uint8_t payload[2] = {cards::kReadBlock, block};
    return cards::srix_exchange(icdev, cards::kTag, payload, data, 4);
}

int16_t KQ_API srix4k_write(ReaderHandle icdev, unsigned char block, const unsigned char* data) {
    const uint8_t payload[6] = {cards::kWriteBlock, block, data[0], data[1], data[2], data[3]};
    return cards::srix_exchange(icdev, cards::kTag, payload, nullptr, 0);
}

int16_t KQ_API srix4k_getuid(ReaderHandle icdev, unsigned char* uid) {
    const uint8_t payload[1] = {cards::kGetUid};
    return cards::srix_exchange(icdev, cards::kTag, payload, uid, 8);
}

}  // extern "C"
