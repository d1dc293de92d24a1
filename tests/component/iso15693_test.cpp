// ISO 15693 exports through the virtual platform: request payloads, reply checks, the
// inventory scan, the verified single-block write, and transactions with simulated tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "support/slot_tags.h"
#include "support/vicinity_field.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes;
using kq::test::cat;
using kq::test::kUid;
using kq::test::kUidBytes;
using kq::test::kZeros;

namespace {

using Iso15693 = test::VicinityFieldTest;

// A 12-byte inventory entry for a tag: status bytes, response flags, DSFID, UID.
Bytes entry(uint8_t dsfid, const sim::Uid& uid) {
    // Zero-filled, so the two status bytes and the response flags already say success; tests that
    // need a bad entry alter a byte afterwards.
    Bytes e(12, 0x00);
    e[3] = dsfid;
    std::copy(uid.begin(), uid.end(), e.begin() + 4);
    return e;
}

}  // namespace

TEST_F(Iso15693, EachExportSendsItsSubFunctionFlagsAndUidField) {
    const unsigned char data8[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
    unsigned char out[256];
    // Without mode bit 1 the uid pointer is null: the UID field is zeros and uid is not read.
    struct Case {
        const char* what;
        std::function<int16_t()> call;
        // The flags byte starts from 0x02, and mode bits 0, 1 and 2 add 0x10 (select), 0x20
        // (address) and 0x40 (option): mode 0x05 gives 0x52. Commands without an option drop bit
        // 2, so 0x07 gives 0x32 for reset to ready. Inventory starts from 0x06, where bit 0 adds
        // the AFI and bit 1 asks for one slot; without bit 0 the AFI byte goes out as 0.
        Bytes payload;
    } cases[] = {
        {"inventory 0x03 afi 7",
         [&] { return rf_inventory(h, 0x03, 0x07, out); },
         {0x00, 0x36, 0x07, 0x00}},
        {"inventory 0", [&] { return rf_inventory(h, 0x00, 0x07, out); }, {0x00, 0x06, 0x00, 0x00}},
        {"inventory 0xFC",
         [&] { return rf_inventory(h, 0xFC, 0x07, out); },
         {0x00, 0x06, 0x00, 0x00}},
        {"select", [&] { return rf_select_uid(h, kUid); }, cat({{0x01, 0x22}, kUidBytes})},
        {"reset to ready 7", [&] { return rf_reset_to_ready(h, 0x07, kUid); },
         cat({{0x02, 0x32}, kUidBytes})},
        {"reset to ready 1", [&] { return rf_reset_to_ready(h, 0x01, nullptr); },
         cat({{0x02, 0x12}, kZeros})},
        {"stay quiet", [&] { return rf_stay_quiet(h, kUid); }, cat({{0x03, 0x22}, kUidBytes})},
        {"system information 6", [&] { return rf_get_sysinfo(h, 0x06, kUid, out); },
         cat({{0x04, 0x22}, kUidBytes})},
        {"read 0x04 0 2", [&] { return rf_read_mulblock(h, 0x04, 0, 2, nullptr, out); },
         cat({{0x05, 0x42, 0x00, 0x02}, kZeros})},
        {"write 2 blocks", [&] { return rf_write_mulblock(h, 0x02, 3, 2, kUid, data8); },
         cat({{0x06, 0x22, 0x03, 0x02}, kUidBytes, bytes(data8, 8)})},
        {"lock block 0x02 5", [&] { return rf_lock_block(h, 0x02, 5, kUid); },
         cat({{0x07, 0x22, 0x05}, kUidBytes})},
        {"lock block 0 5", [&] { return rf_lock_block(h, 0x00, 5, nullptr); },
         cat({{0x07, 0x02, 0x05}, kZeros})},
        {"write AFI", [&] { return rf_write_AFI(h, 0x05, 0x9A, nullptr); },
         cat({{0x08, 0x52, 0x9A}, kZeros})},
        {"write DSFID", [&] { return rf_write_DSFID(h, 0x07, 0x3B, kUid); },
         cat({{0x09, 0x72, 0x3B}, kUidBytes})},
        {"lock DSFID", [&] { return rf_lock_DSFID(h, 0x04, nullptr); },
         cat({{0x0A, 0x42}, kZeros})},
        {"security 7", [&] { return rf_get_mulblock_security(h, 0x07, 1, 4, kUid, out); },
         cat({{0x0B, 0x32, 0x01, 0x04}, kUidBytes})},
        {"lock AFI", [&] { return rf_lock_AFI(h, 0x03, kUid); }, cat({{0x0E, 0x32}, kUidBytes})},
    };
    for (auto& c : cases) {
        forget();
        reader().script(sim::ok({0x00, 0x00, 0x00, 0x00}));
        // The result is ignored, as four zero bytes are too short a reply for some rows, such as
        // the system information one; only the request is judged.
        c.call();
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x20) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

TEST_F(Iso15693, ReplyRulesGiveReaderStatusesAndTagErrorCodes) {
    struct Case {
        Bytes reply;
        // Rule A looks at the two status bytes first, then at the response flags in byte 2, and
        // takes the tag's error code from byte 3. The reply 00 07 01 10 therefore gives 7, not
        // 0x10.
        int16_t rule_a;  // rf_lock_block
        // Rule B stops after the two status bytes. A tag sends no response to Stay Quiet, so flags
        // and error codes further on are not taken as a failure.
        int16_t rule_b;  // rf_stay_quiet
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x0F}, 15, 0},
        {{0x05, 0x00}, 5, 5},
        {{0x00, 0x00, 0x00}, 0, 0},
        {{0x00, 0x07, 0x01, 0x10}, 7, 7},
        {{0x00, 0x00, 0x03, 0x12}, 0x12, 0},
        {{}, 0, 0},  // missing bytes read as zeros
        // An error flag without an error code is a failure all the same.
        {{0x00, 0x00, 0x01}, link::kForm, 0},
        {{0x00, 0x00, 0x01, 0x00}, link::kForm, 0},
    };
    for (const auto& c : cases) {
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_lock_block(h, 0x02, 1, kUid), c.rule_a) << ::testing::PrintToString(c.reply);
        // The first call used up its scripted reply, so the same bytes are queued again for the
        // second rule.
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_stay_quiet(h, kUid), c.rule_b) << ::testing::PrintToString(c.reply);
    }
}

TEST_F(Iso15693, FrameAndLinkFailuresComeBackUnchangedAndOutIsUntouched) {
    unsigned char out[256];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::fail(0x0C));
    EXPECT_EQ(rf_read_mulblock(h, 0, 0, 1, nullptr, out), 0x0C);
    reader().faults.silent = true;
    EXPECT_EQ(rf_inventory(h, 0, 0, out), link::kTimeout);
    EXPECT_EQ(rf_get_sysinfo(h, 0, nullptr, out), link::kTimeout);
    // The reader has to speak again before the next script, or the refusal would come back as
    // another timeout.
    reader().faults.silent = false;
    reader().script(sim::ok({0x00, 0x10}));  // the tag refused the read
    EXPECT_EQ(rf_read_mulblock(h, 0, 30, 1, nullptr, out), 0x10);
    // One sweep at the end covers all the failures above: a frame status, two timeouts and a tag's
    // refusal.
    for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    // Handle 0 is turned down with its own code before any reply could matter.
    EXPECT_EQ(rf_select_uid(0, kUid), link::kNoHandle);
}

TEST_F(Iso15693, SixteenSlotScanTakesEntriesAndSkipsSlotStatuses) {
    // The UID is stored with its lowest byte first, so the 0xE0 that starts an ISO 15693 UID is
    // the last byte here; the scan depends on it.
    const sim::Uid a = {0x10, 1, 2, 3, 4, 5, 6, 0xE0};
    const sim::Uid b = {0x2F, 9, 8, 7, 6, 5, 4, 0xE0};
    unsigned char out[256];
    std::memset(out, 0xEE, sizeof out);
    // A non-zero byte stands for a slot without a tag and moves the scan on by one, while an entry
    // takes twelve. The reply is 1 + 12 + 2 + 12 + 11 = 38 bytes.
    reader().script(
        sim::ok(cat({{0x01}, entry(0x11, a), {0x02, 0x01}, entry(0x22, b), Bytes(11, 0x01)})));
    ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
    // out[0] counts bytes, not tags: each tag adds a DSFID and 8 UID bytes, so two tags give 18.
    EXPECT_EQ(out[0], 18);
    EXPECT_EQ(bytes(out + 1, 18),
              cat({{0x11}, Bytes(a.begin(), a.end()), {0x22}, Bytes(b.begin(), b.end())}));
    EXPECT_EQ(out[19], 0xEE);
}

TEST_F(Iso15693, SixteenSlotScanStopsAtAnEntryItCannotRead) {
    const sim::Uid a = {0x10, 1, 2, 3, 4, 5, 6, 0xE0};
    const sim::Uid not_e0 = {0x2F, 9, 8, 7, 6, 5, 4, 0xE1};
    // The first bad entry keeps a sound UID and differs in its flags only; the second has clean
    // flags but a UID ending in 0xE1. Each condition is thus tested by itself.
    Bytes flagged = entry(0x22, a);
    flagged[2] = 0x01;  // response flags not 0
    for (const Bytes& bad : {flagged, entry(0x22, not_e0)}) {
        unsigned char out[64];
        std::memset(out, 0xEE, sizeof out);
        // The third entry is sound but is not reported: the scan ends at the bad one instead of
        // stepping over it. The call still returns 0, since one tag was found.
        reader().script(sim::ok(cat({entry(0x11, a), bad, entry(0x33, a)})));
        ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
        EXPECT_EQ(out[0], 9);  // the tag before it only
        EXPECT_EQ(out[1], 0x11);
        EXPECT_EQ(out[10], 0xEE);
    }
}

TEST_F(Iso15693, SixteenSlotScanWithoutTagsReturnsOneAndLeavesOutAlone) {
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    // The replies are sixteen empty slots, no bytes at all, and an entry that breaks off after its
    // DSFID.
    for (const Bytes& reply : {Bytes(16, 0x01), Bytes{}, Bytes{0x00, 0x00, 0x00, 0x07}}) {
        reader().script(sim::ok(reply));
        EXPECT_EQ(rf_inventory(h, 0, 0, out), 1);
        // Not even a count of 0 is written, so a caller has to test the return value before
        // reading out[0]. rf_inventory_read differs: it returns 0 and stores a count of 0.
        for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    }
}

TEST_F(Iso15693, OneSlotInventoryGivesTheTagOrItsFailure) {
    const sim::Uid a = {0x10, 1, 2, 3, 4, 5, 6, 0xE0};
    unsigned char out[16] = {};
    reader().script(sim::ok(entry(0x44, a)));
    ASSERT_EQ(rf_inventory(h, 0x02, 0, out), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(bytes(out + 1, 9), cat({{0x44}, Bytes(a.begin(), a.end())}));
    // Eleven bytes, one short of the full entry: the last UID byte is gone.
    Bytes cut = entry(0x44, a);
    cut.pop_back();
    // With one slot the reader's status or the tag's error code is returned, where the 16-slot
    // scan would just step over a status. An empty reply also fails, although rf_lock_block
    // accepts one, because here a record has to be handed back.
    struct Case {
        Bytes reply;
        int16_t result;
    } failures[] = {{{0x02, 0x00}, 2},
                    {{0x00, 0x09}, 9},
                    {{0x00, 0x00, 0x01, 0x0F}, 15},
                    {{0x00, 0x00, 0x01}, link::kForm},
                    // Success flags without the tag's record: no tag to hand back.
                    {{}, link::kForm},
                    {{0x00, 0x00, 0x00}, link::kForm},
                    {cut, link::kForm}};
    for (const auto& c : failures) {
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_inventory(h, 0x02, 0, out), c.result);
    }
}

TEST_F(Iso15693, SystemInformationRecordFollowsItsFlags) {
    struct Case {
        uint8_t flags;
        // The record is the flags byte, 8 UID bytes and one byte for each of the low four flag
        // bits that is set. 0x05 has two of them and gives 11; 0xF8 has only bit 3 and gives 10,
        // so the high bits add nothing.
        uint8_t length;
    } cases[] = {{0x0F, 13}, {0x00, 9}, {0x05, 11}, {0xF8, 10}};
    for (const auto& c : cases) {
        Bytes reply = {0x00, 0x00, c.flags};
        // Twelve bytes after the flags are just enough for the longest record, 13 bytes with the
        // flags included. For shorter records the surplus shows that the copy stops at the
        // computed length.
        for (uint8_t i = 0; i < 12; ++i) reply.push_back(static_cast<uint8_t>(0x40 + i));
        reader().script(sim::ok(reply));
        unsigned char out[32];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(rf_get_sysinfo(h, 0, nullptr, out), 0);
        EXPECT_EQ(out[0], c.length) << int(c.flags);
        // The copied record starts with the flags byte at reply position 2, right behind the two
        // status bytes.
        EXPECT_EQ(bytes(out + 1, c.length), Bytes(reply.begin() + 2, reply.begin() + 2 + c.length));
        EXPECT_EQ(out[1 + c.length], 0xEE);
        // The same reply cut before the record's end: no record to hand back.
        std::memset(out, 0xEE, sizeof out);
        // A full reply is 2 + c.length bytes, so this one lacks exactly its last byte.
        reader().script(sim::ok(Bytes(reply.begin(), reply.begin() + 1 + c.length)));
        EXPECT_EQ(rf_get_sysinfo(h, 0, nullptr, out), link::kForm) << int(c.flags);
        EXPECT_EQ(out[0], 0xEE);
    }
    unsigned char out[4] = {0xEE};
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_get_sysinfo(h, 0, nullptr, out), link::kForm);
    EXPECT_EQ(out[0], 0xEE);
}

TEST_F(Iso15693, BlockReadsCopyTheWholeReplyWhateverCountWasAsked) {
    unsigned char out[64];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok({0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(rf_read_mulblock(h, 0, 0, 2, nullptr, out), 0);
    EXPECT_EQ(rf_get_datalen(), 10);
    // The count is the reply length without the two status bytes, 10 - 2 = 8, and is not worked
    // out from the number of blocks asked for.
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(bytes(out + 1, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // A reader that counts blocks as the air interface does (count + 1) sends more than the
    // blocks asked for: all of it reaches the caller, out[0] saying how much.
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok(cat({{0x00, 0x00}, Bytes(40, 0x5A)})));
    ASSERT_EQ(rf_read_mulblock(h, 0x04, 0, 2, nullptr, out), 0);
    EXPECT_EQ(rf_get_datalen(), 42);
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(bytes(out + 1, 40), Bytes(40, 0x5A));
    EXPECT_EQ(out[41], 0xEE);
    // Three status bytes were asked for and ten arrive: the security read follows the same rule as
    // the block read.
    reader().script(sim::ok(cat({{0x00, 0x00}, Bytes(10, 0x01)})));
    ASSERT_EQ(rf_get_mulblock_security(h, 0, 0, 3, nullptr, out), 0);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(bytes(out + 1, 10), Bytes(10, 0x01));
    EXPECT_EQ(out[11], 0x5A);  // left from the read before

    // The 64-byte buffer would be too small. One block is asked for, yet 150 bytes are copied
    // behind the count, so a caller must size its buffer for the longest reply and not for its
    // request.
    std::vector<unsigned char> big(300, 0xEE);
    reader().script(sim::ok(cat({{0x00, 0x00}, Bytes(150, 0x77)})));
    ASSERT_EQ(rf_read_mulblock(h, 0, 0, 1, nullptr, big.data()), 0);
    EXPECT_EQ(big[0], 150);
    EXPECT_EQ(bytes(big.data() + 1, 150), Bytes(150, 0x77));
    EXPECT_EQ(big[151], 0xEE);

    // Fewer than the two status bytes: no sound data, refused as malformed.
    for (const Bytes& reply : {Bytes{}, Bytes{0x00}}) {
        std::memset(out, 0xEE, sizeof out);
        reader().script(sim::ok(reply));
        EXPECT_EQ(rf_read_mulblock(h, 0, 0, 1, nullptr, out), link::kForm);
        reader().script(sim::ok(reply));
        EXPECT_EQ(rf_get_mulblock_security(h, 0, 0, 1, nullptr, out), link::kForm);
        EXPECT_EQ(out[0], 0xEE);
    }
}

TEST_F(Iso15693, WriteOfMoreBlocksThanAFrameCarriesIsRefusedUnsent) {
    // The request has 12 bytes before the data: sub-function, flags, first block, count and the
    // UID field. 60 blocks make 12 + 240 = 252 bytes, while 61 make 256, more than the 255 a frame
    // carries.
    std::vector<unsigned char> data(4 * 61, 0x77);
    EXPECT_EQ(rf_write_mulblock(h, 0, 0, 61, nullptr, data.data()), link::kRange);
    // The array holds only 61 blocks, so the count has to be refused before any data is read
    // through the pointer.
    EXPECT_EQ(rf_write_mulblock(h, 0, 0, 255, nullptr, data.data()), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    reader().script(sim::ok({0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rf_write_mulblock(h, 0, 0, 60, nullptr, data.data()), 0);
    EXPECT_EQ(only_command().payload.size(), 252u);
}

// The export sends a write and then reads the same block back. The comparison decides the result,
// so a refused write still counts as success if the block already holds the data.
TEST_F(Iso15693, SingleBlockWriteIsDecidedByItsReadBack) {
    const unsigned char data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const Bytes ok_write = {0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        Bytes write_reply;
        // The block data may come with or without a security byte ahead of it. Both forms pass
        // when the four data bytes match; fewer than four can't match and give kAck.
        Bytes read_reply;
        // A refused read-back returns its own status, such as 0x10, while kAck means that the read
        // worked but the data differ.
        int16_t result;
    } cases[] = {
        {"written", ok_write, {0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, 0},
        {"write refused, block already held the data",
         {0x00, 0x00, 0x01, 0x12},
         {0x00, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF},
         0},
        {"read back differs", ok_write, {0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEE}, link::kAck},
        {"read back without security byte", ok_write, {0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, 0},
        {"read back of 3 bytes", ok_write, {0x00, 0x00, 0xAD, 0xBE, 0xEF}, link::kAck},
        {"read back of nothing", ok_write, {0x00, 0x00}, link::kAck},
        {"read back refused", ok_write, {0x00, 0x10}, 0x10},
    };
    for (const auto& c : cases) {
        forget();
        // Replies are used in the order they are queued, so the write's answer has to come before
        // the read's.
        reader().script(sim::ok(c.write_reply));
        reader().script(sim::ok(c.read_reply));
        EXPECT_EQ(rf_write_single_block(h, 0x02, 9, kUid, data), c.result) << c.what;
        // Two commands are expected in each case, also when the write was refused. The check must
        // stop the test on failure because both entries are indexed next.
        ASSERT_EQ(reader().received.size(), 2u) << c.what;
        // Both steps carry the option flag besides the caller's address flag.
        EXPECT_EQ(reader().received[0].payload,
                  cat({{0x06, 0x62, 0x09, 0x01}, kUidBytes, bytes(data, 4)}));
        EXPECT_EQ(reader().received[1].payload, cat({{0x05, 0x62, 0x09, 0x01}, kUidBytes}));
    }
    reader().faults.silent = true;
    EXPECT_EQ(rf_write_single_block(h, 0, 9, nullptr, data), link::kTimeout);
}

// ---- transactions with simulated tags ----

TEST_F(Iso15693, SixteenSlotInventoryFindsThreeTagsSelectOneAndUseItsBlocks) {
    // The order in which the helper adds the tags matches the order of the slots they answer in,
    // so tags[i] can be compared with record i below.
    auto tags = add_three_tags();
    tags[1]->dsfid = 0x5D;
    unsigned char out[256] = {};
    ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
    ASSERT_EQ(out[0], 27);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[1 + 9 * i], tags[i]->dsfid);
        EXPECT_EQ(bytes(out + 2 + 9 * i, 8), Bytes(tags[i]->uid.begin(), tags[i]->uid.end()));
    }
    sim::Uid uid;
    // Offset 11 skips the count, the first 9-byte record and the second tag's DSFID.
    std::memcpy(uid.data(), out + 11, 8);  // the second tag found

    ASSERT_EQ(rf_select_uid(h, uid.data()), 0);
    EXPECT_EQ(tags[1]->state, sim::Iso15693Tag::State::kSelected);

    // Blocks 4 and 5 of the selected tag (mode bit 0), read back with the uid (mode bit 1).
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(rf_write_mulblock(h, 0x01, 4, 2, nullptr, data), 0);
    ASSERT_EQ(rf_read_mulblock(h, 0x02, 4, 2, uid.data(), out), 0);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(bytes(out + 1, 8), bytes(data, 8));
    EXPECT_EQ(tags[0]->blocks[4], (std::array<uint8_t, 4>{}));  // the others untouched

    // Lock block 5: a later write is refused with the tag's error code, the block kept.
    ASSERT_EQ(rf_lock_block(h, 0x02, 5, uid.data()), 0);
    const unsigned char other[4] = {9, 9, 9, 9};
    // 0x12 is the simulated tag's answer to changing a locked block; locking it a second time
    // gives 0x11.
    EXPECT_EQ(rf_write_mulblock(h, 0x02, 5, 1, uid.data(), other), 0x12);
    // The refusal itself doesn't show here: the read-back still finds 5, 6, 7, 8 instead of the
    // 9s, so the result is kAck rather than 0x12.
    EXPECT_EQ(rf_write_single_block(h, 0x02, 5, uid.data(), other), link::kAck);
    EXPECT_EQ(rf_lock_block(h, 0x02, 5, uid.data()), 0x11);
    // Mode 0x06 combines address and option, and the option puts a security byte ahead of the
    // block. The count is therefore 1 + 4 = 5.
    ASSERT_EQ(rf_read_mulblock(h, 0x06, 5, 1, uid.data(), out), 0);
    EXPECT_EQ(bytes(out, 6), (Bytes{5, 0x01, 5, 6, 7, 8}));  // security status, then data
    ASSERT_EQ(rf_get_mulblock_security(h, 0x02, 4, 2, uid.data(), out), 0);
    EXPECT_EQ(bytes(out, 3), (Bytes{2, 0x00, 0x01}));

    // Verified write of an unlocked block.
    ASSERT_EQ(rf_write_single_block(h, 0x02, 6, uid.data(), other), 0);
    EXPECT_EQ(tags[1]->blocks[6], (std::array<uint8_t, 4>{9, 9, 9, 9}));
    // The tag's blocks run from 0 to 27, so a read of two from 27 would need block 28.
    EXPECT_EQ(rf_read_mulblock(h, 0x02, 27, 2, uid.data(), out), 0x10);  // past the last block
}

TEST_F(Iso15693, TagsHonourAddressSelectAndQuiet) {
    auto tags = add_three_tags();
    // Points into the simulated tag itself, so it is good only as long as the field holds that
    // tag.
    const uint8_t* uid0 = tags[0]->uid.data();
    unsigned char out[256] = {};
    const unsigned char unknown[8] = {0x99, 0, 0, 0, 0, 0, 0, 0xE0};

    // Status 2 stands for several answers at once and status 1 for no answer at all.
    EXPECT_EQ(rf_get_sysinfo(h, 0x00, nullptr, out), 2);  // three tags answer: collision
    EXPECT_EQ(rf_get_sysinfo(h, 0x01, nullptr, out), 1);  // none is selected
    EXPECT_EQ(rf_get_sysinfo(h, 0x02, unknown, out), 1);  // no tag has this uid
    EXPECT_EQ(rf_select_uid(h, unknown), 1);
    ASSERT_EQ(rf_get_sysinfo(h, 0x02, uid0, out), 0);
    // One count byte and a 13-byte record. All four low flag bits are set, so DSFID, AFI, the last
    // block number 27 and the IC reference follow the UID.
    EXPECT_EQ(bytes(out, 14), cat({{13, 0x0F},
                                   Bytes(uid0, uid0 + 8),
                                   {tags[0]->dsfid, tags[0]->afi, 27, tags[0]->ic_reference}}));

    // A quiet tag leaves the inventory but still answers when addressed.
    ASSERT_EQ(rf_stay_quiet(h, uid0), 0);
    ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
    EXPECT_EQ(out[0], 18);
    EXPECT_EQ(rf_get_sysinfo(h, 0x02, uid0, out), 0);
    // The quiet tag has to be addressed by its UID, since it would not react to an unaddressed
    // request; afterwards it is counted again.
    ASSERT_EQ(rf_reset_to_ready(h, 0x02, uid0), 0);
    ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
    EXPECT_EQ(out[0], 27);

    // Selecting one tag sends the previously selected one back to ready.
    ASSERT_EQ(rf_select_uid(h, uid0), 0);
    ASSERT_EQ(rf_select_uid(h, tags[2]->uid.data()), 0);
    EXPECT_EQ(tags[0]->state, sim::Iso15693Tag::State::kReady);
    // With mode bit 0 no UID is needed: the write reaches whichever tag is selected, now the
    // third.
    ASSERT_EQ(rf_write_DSFID(h, 0x01, 0x66, nullptr), 0);
    EXPECT_EQ(tags[2]->dsfid, 0x66);
    EXPECT_EQ(rf_reset_to_ready(h, 0x03, uid0), 3);  // select and address together

    // Everything quiet: a 16-slot inventory finds nothing.
    for (auto* t : tags) ASSERT_EQ(rf_stay_quiet(h, t->uid.data()), 0);
    // Both forms return 1 in a different way: the 16-slot scan finds no entry, while the one-slot
    // call passes on the reader's status for no answer.
    EXPECT_EQ(rf_inventory(h, 0, 0, out), 1);
    EXPECT_EQ(rf_inventory(h, 0x02, 0, out), 1);
}

TEST_F(Iso15693, AfiAndDsfidWritesLocksAndTheAfiInventory) {
    auto tags = add_three_tags();
    const uint8_t* uid = tags[2]->uid.data();
    unsigned char out[256] = {};
    // The order matters: once the AFI is locked it can't be changed again, so the value the
    // inventories below look for has to be written first. The same holds for the DSFID.
    ASSERT_EQ(rf_write_AFI(h, 0x02, 0x42, uid), 0);
    ASSERT_EQ(rf_lock_AFI(h, 0x02, uid), 0);
    EXPECT_EQ(rf_write_AFI(h, 0x02, 0x10, uid), 0x12);
    EXPECT_EQ(rf_lock_AFI(h, 0x02, uid), 0x11);
    ASSERT_EQ(rf_write_DSFID(h, 0x02, 0x07, uid), 0);
    ASSERT_EQ(rf_lock_DSFID(h, 0x02, uid), 0);
    EXPECT_EQ(rf_write_DSFID(h, 0x02, 0x08, uid), 0x12);

    // Only the tag of family 4 answers an inventory for AFI 0x42; one slot gives it alone.
    ASSERT_EQ(rf_inventory(h, 0x01, 0x42, out), 0);
    EXPECT_EQ(out[0], 9);
    // The DSFID is still 0x07, which also shows that the refused write of 0x08 left the tag as it
    // was.
    EXPECT_EQ(bytes(out + 1, 9), cat({{0x07}, Bytes(uid, uid + 8)}));
    // A low half of 0 in the requested AFI matches the whole family, so 0x40 finds the tag that
    // holds 0x42.
    ASSERT_EQ(rf_inventory(h, 0x03, 0x40, out), 0);
    EXPECT_EQ(bytes(out, 10), cat({{9, 0x07}, Bytes(uid, uid + 8)}));
    EXPECT_EQ(rf_inventory(h, 0x01, 0x31, out), 1);
    EXPECT_EQ(rf_inventory(h, 0x02, 0, out), 2);  // one slot, three tags: collision
}

TEST_F(Iso15693, RepliesArriveTheSameOverHid) {
    // Platform and link state are both reset before the HID reader is opened, so the tags are
    // added only afterwards, to the reader that will answer.
    vp().reset();
    port_ = nullptr;
    link::reset_link_state_for_tests();
    h = open_hid();
    auto tags = add_three_tags();
    unsigned char out[256] = {};
    ASSERT_EQ(rf_inventory(h, 0, 0, out), 0);
    EXPECT_EQ(out[0], 27);
    const unsigned char data[4] = {0x31, 0x32, 0x33, 0x34};
    // Covers two exchanges over HID, as the call writes the block and then reads it back for
    // comparison.
    EXPECT_EQ(rf_write_single_block(h, 0x02, 0, tags[0]->uid.data(), data), 0);
}

// The reader answers up to the longest reply frame: a 16-slot inventory of 14 tags is a
// 170-byte reply, 16 tags (one per slot) 192 bytes, on either link.
TEST_F(Iso15693, SixteenSlotInventoryOfManyTagsOnEitherLink) {
    for (const bool hid : {false, true}) {
        // A tag takes 12 bytes of the reply and an empty slot one: 12 tags give 144 + 4 = 148
        // bytes and 13 give 156 + 3 = 159.
        for (const int n : {12, 13, 14, 16}) {
            SCOPED_TRACE(::testing::Message() << n << " tags" << (hid ? ", HID" : ", serial"));
            vp().reset();
            link::reset_link_state_for_tests();
            h = hid ? open_hid() : open_serial();
            // Each tag gets a UID made for its own slot, so no two collide and the number found
            // must equal n.
            for (int slot = 0; slot < n; ++slot) {
                const auto uid = test::slot_tag_uid(slot);
                // The helper's UID is copied into the simulator's own type, which is what the tag
                // is built from.
                sim::Uid tag{};
                std::copy(uid.begin(), uid.end(), tag.begin());
                reader().field.add<sim::Iso15693Tag>(tag);
            }
            test::expect_inventory_of_slot_tags(h, n);
        }
    }
}
