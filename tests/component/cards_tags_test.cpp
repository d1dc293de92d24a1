// SRIX4K, AT88RF020 and AT080 exports: payloads, reply checks and their codes, bounded
// copies, and transactions with the simulated tags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "at_tags.h"
#include "card_statuses.h"
#include "link/link.h"
#include "srix4k_tag.h"
#include "support/cards_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes_of;

namespace {
// Checks the SRIX4K, AT88RF020 and AT080 exports in two ways. With a scripted reply, a test looks
// at the exact command sent, or at how the export judges and copies that reply. Without one, the
// simulated tag in the field answers and keeps its state between calls, so the order of steps
// matters: a tag is selected, checked or authenticated before the calls that need it, and loses
// that state when it is deselected or halted. The two helpers after the class wrap AT88RF020
// commands and answers in the header of the transparent exchange.
class Tags : public test::CardsTest {
  protected:
    // Scripts a reply of status 0 for `call`, runs it, and returns the one command sent.
    template <class Call>
    sim::ReceivedCommand sent_by(Call call, Bytes reply = {}) {
        // The old commands have to be dropped before the call so that exactly one is left to
        // return. The status of the call is not looked at here, so a reply that suits the command
        // is not required.
        forget();
        reply_with(std::move(reply));
        call();
        return only_command();
    }
    // front() needs a tag of this type in the field; on an empty list its behaviour is undefined.
    // The reference leads to the live tag, so a test sees changes made by the exports.
    sim::Srix4kTag& srix() { return *reader().field.all<sim::Srix4kTag>().front(); }
    sim::At88rf020Tag& at88() { return *reader().field.all<sim::At88rf020Tag>().front(); }
    sim::At080Tag& at080() { return *reader().field.all<sim::At080Tag>().front(); }
};

// An rf_apdu_trn reply carrying the tag's answer: header 00 00 00, its length, the answer.
Bytes apdu_reply(Bytes answer) {
    // The length is one byte, so an answer can have at most 255 bytes. For the answer 13 20 the
    // reply is 00 00 00 02 13 20.
    Bytes out = {0, 0, 0, static_cast<uint8_t>(answer.size())};
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}

// The rf_apdu_trn payload of a 10-byte AT88RF020 command.
Bytes apdu_payload(Bytes command) {
    // The length is fixed at 10 and not taken from the argument, so each command passed in has to
    // be written out with its zero padding.
    Bytes out = {0, 0, 0, 10};
    out.insert(out.end(), command.begin(), command.end());
    return out;
}
}  // namespace

// ---- SRIX4K ----

TEST_F(Tags, SrixExportsSendTheirTagCommands) {
    // The buffers have the full size each export may fill: one byte for a poll, four for a block,
    // eight for a UID.
    unsigned char byte = 0, four[4], eight[8];
    const unsigned char data[4] = {0x01, 0x02, 0x03, 0x04};
    // All but the poll share code 0x68, and the first payload byte tells the tag commands apart. A
    // block number or chip identifier follows it, and for a write the four data bytes come last.
    struct {
        const char* what;
        std::function<void()> call;
        uint8_t code;
        Bytes payload;
    } cases[] = {
        {"poll", [&] { srix4k_poll(h, &byte); }, 0x67, {}},
        {"select", [&] { srix4k_select(h, 0x5A); }, 0x68, {0x0E, 0x5A}},
        {"completion", [&] { srix4k_completion(h); }, 0x68, {0x0F}},
        {"reset to inventory", [&] { srix4k_reset_to_inventory(h); }, 0x68, {0x0C}},
        {"read", [&] { srix4k_read(h, 0x7F, four); }, 0x68, {0x08, 0x7F}},
        {"write", [&] { srix4k_write(h, 7, data); }, 0x68, {0x09, 0x07, 0x01, 0x02, 0x03, 0x04}},
        {"get UID", [&] { srix4k_getuid(h, eight); }, 0x68, {0x0B}},
    };
    for (const auto& c : cases) {
        // 0x5A is the echo that the select row needs. For the other rows it is just some data,
        // since the calls throw their status away.
        const auto cmd = sent_by(c.call, {0x5A});
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

TEST_F(Tags, SrixRepliesAreCheckedAndCopiedWithinTheirSize) {
    reply_with({0x5A});
    // A select succeeds when the reply repeats the chip identifier that was asked for.
    EXPECT_EQ(srix4k_select(h, 0x5A), 0);
    // Both a different byte and a missing one count as a failed select.
    for (Bytes wrong : {Bytes{0x00}, Bytes{}}) {
        reply_with(wrong);
        EXPECT_EQ(srix4k_select(h, 0x5A), link::kSrixSelectAck);
    }
    reply_with({0x00});
    // Identifier 0 is the case where a missing reply byte could be mistaken for the echo. A 0x00
    // that arrived is accepted, an empty reply is still refused.
    EXPECT_EQ(srix4k_select(h, 0x00), 0);
    reply_with({});
    EXPECT_EQ(srix4k_select(h, 0x00), link::kSrixSelectAck);

    // Four bytes of room for the block and two guards, which have to stay 0xEE.
    unsigned char data[6];
    std::memset(data, 0xEE, sizeof data);
    reply_with({0xAA, 0xBB});  // short: zeros for the rest of the block
    ASSERT_EQ(srix4k_read(h, 1, data), 0);
    EXPECT_EQ(bytes_of(data, 6), (Bytes{0xAA, 0xBB, 0x00, 0x00, 0xEE, 0xEE}));

    unsigned char uid[10];
    std::memset(uid, 0xEE, sizeof uid);
    Bytes long_reply(20, 0x42);  // longer than a UID: eight bytes only
    reply_with(long_reply);
    ASSERT_EQ(srix4k_getuid(h, uid), 0);
    EXPECT_EQ(bytes_of(uid, 10),
              (Bytes{0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0xEE, 0xEE}));

    // A poll hands back one byte even when the reply has two, so the second element is a guard.
    unsigned char chip[2] = {0xEE, 0xEE};
    reply_with({0x33, 0x44});
    ASSERT_EQ(srix4k_poll(h, chip), 0);
    EXPECT_EQ(bytes_of(chip, 2), (Bytes{0x33, 0xEE}));

    // A reader status comes back as it is, and nothing is written.
    reader().script(sim::Reply{0x01, {0x11, 0x22, 0x33, 0x44}});
    // The read before this left its block in the buffer, so it is filled again. If data[0] is
    // still 0xEE afterwards, the 0x11 that came with the failing status was not copied.
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(srix4k_read(h, 1, data), 1);
    EXPECT_EQ(data[0], 0xEE);
    reader().script(sim::Reply{0x01, {}});
    EXPECT_EQ(srix4k_poll(h, chip), 1);
    // 0x33 is left over from the successful poll above.
    EXPECT_EQ(chip[0], 0x33);
    // A success with no byte at all hands back nothing.
    reply_with({});
    EXPECT_EQ(srix4k_poll(h, chip), link::kForm);
    reply_with({});
    EXPECT_EQ(srix4k_read(h, 1, data), link::kForm);
    reply_with({});
    EXPECT_EQ(srix4k_getuid(h, uid), link::kForm);
    // The three buffers still hold what earlier steps left: 0x33 from the poll, 0xEE from the
    // refill and 0x42 from the long UID reply.
    EXPECT_EQ(chip[0], 0x33);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(uid[0], 0x42);
}

// Follows one tag through its states: polled, selected, used, put back to inventory, selected
// again and completed. Each step depends on the state left by the one before.
TEST_F(Tags, SrixBlocksWrittenReadBack) {
    unsigned char chip = 0;
    ASSERT_EQ(srix4k_poll(h, &chip), 0);
    EXPECT_EQ(chip, srix().chip_id);
    // The next identifier belongs to no tag here, so nothing answers. The cast keeps the sum in
    // one byte, where 0xFF + 1 becomes 0.
    EXPECT_EQ(srix4k_select(h, static_cast<unsigned char>(chip + 1)), sim::card_status::kNoCard);
    ASSERT_EQ(srix4k_select(h, chip), 0);
    unsigned char uid[8] = {};
    ASSERT_EQ(srix4k_getuid(h, uid), 0);
    EXPECT_EQ(bytes_of(uid, 8), Bytes(srix().uid.begin(), srix().uid.end()));

    // Block 0 and block 127 are the two ends of the memory, as the refused read of block 128
    // further down shows.
    struct {
        unsigned char block;
        unsigned char data[4];
    } writes[] = {{7, {0x01, 0x02, 0x03, 0x04}},
                  {0, {0xDE, 0xAD, 0xBE, 0xEF}},
                  {127, {0xA5, 0x5A, 0x00, 0xFF}}};
    for (const auto& w : writes) {
        ASSERT_EQ(srix4k_write(h, w.block, w.data), 0) << int(w.block);
        unsigned char back[4] = {};
        ASSERT_EQ(srix4k_read(h, w.block, back), 0) << int(w.block);
        EXPECT_EQ(bytes_of(back, 4), bytes_of(w.data, 4)) << int(w.block);
    }
    // Blocks 5 and 6 only count down; block numbers past the memory are refused by the tag.
    const unsigned char lower[4] = {0xFE, 0xFF, 0xFF, 0xFF}, higher[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The order matters: once the lower value is stored, writing the higher one would count up and
    // is refused. The first value is below the second in either byte order, 0xFFFFFFFE or
    // 0xFEFFFFFF against 0xFFFFFFFF.
    EXPECT_EQ(srix4k_write(h, 5, lower), 0);
    EXPECT_EQ(srix4k_write(h, 5, higher), sim::card_status::kTagRefused);
    unsigned char back[4] = {};
    EXPECT_EQ(srix4k_read(h, 128, back), sim::card_status::kTagRefused);

    // Reset to inventory deselects the tag; completion deactivates it, and a poll no longer
    // finds it.
    ASSERT_EQ(srix4k_reset_to_inventory(h), 0);
    EXPECT_EQ(srix4k_read(h, 7, back), sim::card_status::kNoCard);
    // After a reset to inventory the known identifier is enough to select the tag again, without
    // another poll.
    ASSERT_EQ(srix4k_select(h, chip), 0);
    ASSERT_EQ(srix4k_read(h, 7, back), 0);
    ASSERT_EQ(srix4k_completion(h), 0);
    // The read fails with the same status as after the reset to inventory; what sets completion
    // apart is the poll that follows, which finds no tag either.
    EXPECT_EQ(srix4k_read(h, 7, back), sim::card_status::kNoCard);
    EXPECT_EQ(srix4k_poll(h, &chip), sim::card_status::kNoCard);
}

// ---- AT88RF020 ----

TEST_F(Tags, At88rf020CommandsAreTenBytesThroughTheTransparentExchange) {
    unsigned char out[8];
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char lock[4] = {0x21, 0x22, 0x23, 0x24};
    // The first command byte has the CID in its high half and the operation in its low half: CID 1
    // with read, 4, gives 0x14. Values too large for their place are cut, so CID 0x13 counts as 3
    // and gives 0x33 for a write, and page 0x107 goes out as 0x07. Unused places are zeros: lock
    // puts its four bytes at the very end, and count sends just the first six bytes of data.
    struct {
        const char* what;
        std::function<void()> call;
        Bytes command;
        Bytes answer;  // scripted, to let the call finish
    } cases[] = {
        {"read cid 1 page 5",
         [&] { at88rf020_read(h, 1, 5, out); },
         {0x14, 0x05, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x14, 0x05}},
        {"write cid 0x13 (low 4 bits)",
         [&] { at88rf020_write(h, 0x13, 0x107, data); },
         {0x33, 0x07, 1, 2, 3, 4, 5, 6, 7, 8},
         {0x33, 0x00}},
        {"lock",
         [&] { at88rf020_lock(h, 4, lock); },
         {0x42, 0, 0, 0, 0, 0, 0x21, 0x22, 0x23, 0x24},
         {0x42, 0x00}},
        {"check",
         [&] { at88rf020_check(h, 5, data); },
         {0x56, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         {0x56, 0x00}},
        {"deselect cid 2",
         [&] { at88rf020_deselect(h, 2); },
         {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x2A, 0x00}},
        {"count",
         [&] { at88rf020_count(h, 0xF, data); },
         {0xFE, 0, 0, 0, 1, 2, 3, 4, 5, 6},
         {0xFE, 0x00}},
    };
    for (const auto& c : cases) {
        const auto cmd = sent_by(c.call, apdu_reply(c.answer));
        // All six operations travel under the one code 0x64, so the payload alone tells them
        // apart.
        EXPECT_EQ(cmd.code, 0x64) << c.what;
        EXPECT_EQ(cmd.payload, apdu_payload(c.command)) << c.what;
    }
}

TEST_F(Tags, At88rf020AnswerRules) {
    const unsigned char data[8] = {};
    // Each case is a write with CID 1, so a proper answer starts with 0x13. In the status byte
    // after it, low bits of 0 mean success even if a higher bit is set, as in 0x20. Otherwise the
    // whole byte is returned, so 0x21 comes back as 33.
    struct {
        const char* what;
        sim::Reply reply;
        int16_t result;
    } writes[] = {
        {"status 0x20: low bits 0", sim::ok(apdu_reply({0x13, 0x20})), 0},
        {"status 0x21", sim::ok(apdu_reply({0x13, 0x21})), 33},
        {"status 0x0F", sim::ok(apdu_reply({0x13, 0x0F})), 0x0F},
        {"another command byte", sim::ok(apdu_reply({0x23, 0x00})), link::kAck},
        {"no status byte", sim::ok(apdu_reply({0x13})), link::kAck},
        {"no answer", sim::ok(apdu_reply({})), link::kAck},
        {"answer length past the reply", sim::ok({0, 0, 0, 10, 0x13}), link::kAck},
        // The answer bytes decide as they arrived, whatever the answer's length byte says.
        {"answer length 0, answer there", sim::ok({0, 0, 0, 0, 0x13, 0x20}), 0},
        {"answer length 1, status there", sim::ok({0, 0, 0, 1, 0x13, 0x21}), 33},
        {"reader status", sim::Reply{0x01, {}}, 1},
    };
    for (const auto& c : writes) {
        reader().script(c.reply);
        EXPECT_EQ(at88rf020_write(h, 1, 2, data), c.result) << c.what;
    }

    // The answer to a read of page 5 with CID 1: the command byte, the page number, then the eight
    // bytes of the page.
    const Bytes answer = {0x14, 0x05, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    // The second answer byte decides. If it equals the page asked for, 5, the page bytes follow;
    // if not, nonzero low bits are a tag status, so 0x04 is returned as 4. A 0x00 is neither here
    // and gives link::kAck.
    struct {
        const char* what;
        sim::Reply reply;
        int16_t result;
        Bytes out;  // the 10 bytes of the caller's buffer afterwards (8 of room + 2 guards)
    } reads[] = {
        {"the page",
         sim::ok(apdu_reply(answer)),
         0,
         {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xEE, 0xEE}},
        {"an answer longer than a page",
         sim::ok(apdu_reply({0x14, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}},
        {"an answer length beyond what arrived",
         sim::ok({0, 0, 0, 10, 0x14, 0x05, 1, 2}),
         0,
         {1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // The page bytes decide as they arrived, whatever the answer's length byte says.
        {"answer length 0, page there",
         sim::ok({0, 0, 0, 0, 0x14, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}),
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}},
        {"answer length 2, page there",
         sim::ok({0, 0, 0, 2, 0x14, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}),
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}},
        {"answer length 5, page there",
         sim::ok({0, 0, 0, 5, 0x14, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}),
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}},
        {"the page number echoed, no page bytes", sim::ok(apdu_reply({0x14, 0x05})), link::kForm,
         Bytes(10, 0xEE)},
        {"a tag status instead of the page", sim::ok(apdu_reply({0x14, 0x04})), 4, Bytes(10, 0xEE)},
        {"status 0 for another page", sim::ok(apdu_reply({0x14, 0x00, 1, 2, 3, 4, 5, 6, 7, 8})),
         link::kAck, Bytes(10, 0xEE)},
        {"another command byte", sim::ok(apdu_reply({0x24, 0x05, 1, 2, 3, 4, 5, 6, 7, 8})),
         link::kAck, Bytes(10, 0xEE)},
    };
    for (const auto& c : reads) {
        unsigned char out[10];
        // The fill shows how much was written. Unlike srix4k_read, a short page is not padded with
        // zeros: when two page bytes arrive, the other places stay 0xEE.
        std::memset(out, 0xEE, sizeof out);
        reader().script(c.reply);
        EXPECT_EQ(at88rf020_read(h, 1, 5, out), c.result) << c.what;
        EXPECT_EQ(bytes_of(out, 10), c.out) << c.what;
    }
    // Page 0 read with a status byte of 0 is the page's echo: a success.
    unsigned char out[8] = {};
    reader().script(sim::ok(apdu_reply({0x14, 0x00, 9, 9, 9, 9, 9, 9, 9, 9})));
    EXPECT_EQ(at88rf020_read(h, 1, 0, out), 0);
    // The last byte of the buffer shows that the whole page was copied, not just its start.
    EXPECT_EQ(out[7], 9);
}

// Runs through the tag's write protection in order: a write needs the check code first, a locked
// page refuses even then, and deselecting the tag makes the check necessary again.
TEST_F(Tags, At88rf020PagesAreReadWrittenAndLocked) {
    const uint8_t cid = at88().cid;
    unsigned char page[8] = {};
    // Reading needs no check code, while the write further down is refused without one.
    ASSERT_EQ(at88rf020_read(h, cid, 0, page), 0);
    EXPECT_EQ(bytes_of(page, 8), Bytes(at88().pages[0].begin(), at88().pages[0].end()));
    // Another CID: no tag answers.
    EXPECT_EQ(at88rf020_read(h, cid + 1, 0, page), sim::card_status::kNoCard);

    const unsigned char data[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    EXPECT_EQ(at88rf020_write(h, cid, 5, data), sim::At88rf020Tag::kNotChecked);
    unsigned char wrong[8] = {};
    EXPECT_EQ(at88rf020_check(h, cid, wrong), sim::At88rf020Tag::kWrongCode);
    // The right code opens the tag for writes from here until it is deselected. The wrong code
    // just before did not block this attempt.
    ASSERT_EQ(at88rf020_check(h, cid, at88().check_code.data()), 0);
    ASSERT_EQ(at88rf020_write(h, cid, 5, data), 0);
    ASSERT_EQ(at88rf020_read(h, cid, 5, page), 0);
    EXPECT_EQ(bytes_of(page, 8), bytes_of(data, 8));
    EXPECT_EQ(at88rf020_read(h, cid, 40, page), sim::At88rf020Tag::kNoPage);

    // Each bit of the first byte stands for a page, and 0x20 is 1 << 5. Page 6 would be 0x40, so
    // it stays writable, as the write to it below shows.
    const unsigned char lock_page_5[4] = {0x20, 0x00, 0x00, 0x00};
    ASSERT_EQ(at88rf020_lock(h, cid, lock_page_5), 0);
    const unsigned char other[8] = {0xFF};
    EXPECT_EQ(at88rf020_write(h, cid, 5, other), sim::At88rf020Tag::kLocked);
    EXPECT_EQ(at88rf020_write(h, cid, 0, other), sim::At88rf020Tag::kLocked);  // the ID page
    ASSERT_EQ(at88rf020_write(h, cid, 6, other), 0);
    // Page 5 still has the data written before the lock, so the refused write changed nothing.
    ASSERT_EQ(at88rf020_read(h, cid, 5, page), 0);
    EXPECT_EQ(bytes_of(page, 8), bytes_of(data, 8));

    const unsigned char count[6] = {1, 2, 3, 4, 5, 6};
    // Two equal calls take the counter to 2. Page 1 then shows it in its first two bytes, low byte
    // first, with the six bytes of the call behind it.
    ASSERT_EQ(at88rf020_count(h, cid, count), 0);
    ASSERT_EQ(at88rf020_count(h, cid, count), 0);
    ASSERT_EQ(at88rf020_read(h, cid, 1, page), 0);
    EXPECT_EQ(bytes_of(page, 8), (Bytes{0x02, 0x00, 1, 2, 3, 4, 5, 6}));

    // Deselected, the tag answers nothing until the field is polled again.
    ASSERT_EQ(at88rf020_deselect(h, cid), 0);
    EXPECT_EQ(at88rf020_read(h, cid, 5, page), sim::card_status::kNoCard);
    unsigned char atqb[255];
    // The new request brings the tag back under the same CID, and reads work at once.
    ASSERT_EQ(rf_requestb(h, 0, 0, 0, atqb), 0);
    ASSERT_EQ(at88rf020_read(h, cid, 5, page), 0);
    // The check made before the deselect no longer counts, so a write is refused even for page 6,
    // which is not locked.
    EXPECT_EQ(at88rf020_write(h, cid, 6, data), sim::At88rf020Tag::kNotChecked);
}

// ---- AT080 ----

TEST_F(Tags, At080PayloadsAndAcknowledgements) {
    unsigned char out[16];
    const unsigned char key[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
    unsigned char block[16];
    // Sixteen different bytes, 0xC0 to 0xCF, so a byte lost or out of place shows in the payload.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0xC0 + i);
    const unsigned char value[4] = {0x04, 0x03, 0x02, 0x01};
    // The payload of a write is the block number and then the whole block, 1 + 16 = 17 bytes.
    Bytes write_payload = {0x09};
    write_payload.insert(write_payload.end(), block, block + 16);
    // Two-byte arguments go out low byte first: 0x1234 as 34 12 and 0x0102 as 02 01. Values and
    // keys keep the caller's byte order. Write key takes four bytes, so just the first half of the
    // eight-byte key is sent.
    struct {
        const char* what;
        std::function<int16_t()> call;
        uint8_t code;
        Bytes payload;
        int16_t wrong_ack;  // 0: copies without looking at an acknowledgement
    } cases[] = {
        {"request", [&] { return at080_request(h, out); }, 0x70, {}, 0},
        {"authen",
         [&] { return at080_authen(h, 0x1234, 2, key); },
         0x73,
         {0x34, 0x12, 0x02, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
         link::kAt080AuthenAck},
        {"read", [&] { return at080_read(h, 9, out); }, 0x74, {0x09}, 0},
        {"write", [&] { return at080_write(h, 9, block); }, 0x75, write_payload, link::kAck},
        {"write value",
         [&] { return at080_write_val(h, 4, 0x44, value); },
         0x76,
         {0x04, 0x44, 0x04, 0x03, 0x02, 0x01},
         link::kAt080WriteValAck},
        {"read value", [&] { return at080_read_val(h, 4, 5, out); }, 0x77, {0x04, 0x05}, 0},
        {"decrement",
         [&] { return at080_decrement(h, 4, 5, value); },
         0x78,
         {0x04, 0x05, 0x04, 0x03, 0x02, 0x01},
         link::kAt080DecrementAck},
        {"increment",
         [&] { return at080_increment(h, 4, 5, value); },
         0x79,
         {0x04, 0x05, 0x04, 0x03, 0x02, 0x01},
         link::kAt080IncrementAck},
        {"common decrement",
         [&] { return at080_common_decrement(h, 4, 5, value, out); },
         0x7A,
         {0x04, 0x05, 0x04, 0x03, 0x02, 0x01},
         0},
        {"commit", [&] { return at080_commit(h); }, 0x7B, {}, link::kAt080CommitAck},
        {"halt", [&] { return at080_halt(h); }, 0x7C, {}, link::kAt080HaltAck},
        {"write key",
         [&] { return at080_write_key(h, 3, key); },
         0x7D,
         {0x03, 0xB0, 0xB1, 0xB2, 0xB3},
         link::kAt080WriteKeyAck},
        {"write AFI",
         [&] { return at080_write_afi(h, 0x0102, 3, 4); },
         0x7E,
         {0x02, 0x01, 0x03, 0x04},
         link::kAt080WriteAfiAck},
    };
    for (const auto& c : cases) {
        forget();
        // A command is acknowledged by its own code. For the exports that copy, the same byte is
        // simply data, and they succeed too.
        reply_with({c.code});
        EXPECT_EQ(c.call(), 0) << c.what;
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
        // The acknowledgement of a neighbouring command, and none at all (which leaves a
        // copying export nothing to hand back).
        reply_with({static_cast<uint8_t>(c.code - 1)});
        // Here 0x73 is answered with 0x72, for example. An export that checks returns its own
        // error code, while one that copies has wrong_ack 0 and takes the byte as data.
        EXPECT_EQ(c.call(), c.wrong_ack) << c.what;
        reply_with({});
        EXPECT_EQ(c.call(), c.wrong_ack ? c.wrong_ack : link::kForm) << c.what;
        reader().script(sim::Reply{0x01, {c.code}});
        // The reader's status comes before the acknowledgement: the right code is in the reply,
        // but the result is still 1.
        EXPECT_EQ(c.call(), 1) << c.what;
    }
}

TEST_F(Tags, At080CopiesAreBoundedAndZeroFilled) {
    // Sixteen bytes for a block and two guards behind it.
    unsigned char out[18];
    std::memset(out, 0xEE, sizeof out);
    reply_with({1, 2, 3, 4});  // a short block: the rest are zeros
    ASSERT_EQ(at080_read(h, 1, out), 0);
    Bytes expected = {1, 2, 3, 4};
    // The caller gets a full block, so bytes 5 to 16 are expected to be written as zeros and not
    // left at 0xEE.
    expected.resize(16, 0x00);
    expected.insert(expected.end(), {0xEE, 0xEE});
    EXPECT_EQ(bytes_of(out, 18), expected);

    std::memset(out, 0xEE, sizeof out);
    reply_with(Bytes(30, 0x42));  // longer than a value: four bytes only
    // The 30 bytes of the reply would not fit into the buffer, so the copy has to be limited by
    // the size of a value, not by the length of the reply.
    ASSERT_EQ(at080_read_val(h, 1, 1, out), 0);
    EXPECT_EQ(bytes_of(out, 6), (Bytes{0x42, 0x42, 0x42, 0x42, 0xEE, 0xEE}));

    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::Reply{0x04, {1, 2, 3, 4}});
    // The reply has four bytes, enough for a UID, but with status 4 none of them may reach the
    // caller.
    EXPECT_EQ(at080_request(h, out), 4);
    EXPECT_EQ(out[0], 0xEE);
}

// One session with the simulated tag, where each step builds on the last: the key opens the
// blocks, block 4 gets a value, and blocks 5 and 6 receive results worked out from it.
TEST_F(Tags, At080AuthenticateAndChangeAValue) {
    unsigned char uid[4] = {};
    ASSERT_EQ(at080_request(h, uid), 0);
    EXPECT_EQ(bytes_of(uid, 4), Bytes(at080().uid.begin(), at080().uid.end()));

    unsigned char block[16] = {};
    EXPECT_EQ(at080_read(h, 3, block), sim::card_status::kTagRefused);  // not authenticated
    const unsigned char wrong_key[8] = {};
    // A wrong key shows up as a failed acknowledgement, whereas the read without authentication
    // came back with the reader's status kTagRefused.
    EXPECT_EQ(at080_authen(h, 0x0001, 0, wrong_key), link::kAt080AuthenAck);
    const unsigned char transport_key[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(at080_authen(h, 0x0001, 0, transport_key), 0);

    unsigned char data[16];
    // The values 0, 3, 6 up to 45 are all different, so a shifted or repeated byte would fail the
    // comparison.
    for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(i * 3);
    ASSERT_EQ(at080_write(h, 3, data), 0);
    ASSERT_EQ(at080_read(h, 3, block), 0);
    EXPECT_EQ(bytes_of(block, 16), bytes_of(data, 16));
    EXPECT_EQ(at080_write(h, 0, data), link::kAck);  // the UID block is read only

    // Values are four bytes with the lowest first, so these are 100, 5 and 10.
    const unsigned char hundred[4] = {100, 0, 0, 0}, five[4] = {5, 0, 0, 0}, ten[4] = {10, 0, 0, 0};
    unsigned char value[4] = {};
    ASSERT_EQ(at080_write_val(h, 4, 4, hundred), 0);
    ASSERT_EQ(at080_read_val(h, 4, 0, value), 0);
    EXPECT_EQ(bytes_of(value, 4), (Bytes{100, 0, 0, 0}));

    // An increment waits for the commit.
    ASSERT_EQ(at080_increment(h, 4, 4, five), 0);
    // Until the commit, a read still gives the old value, 100.
    ASSERT_EQ(at080_read_val(h, 4, 0, value), 0);
    EXPECT_EQ(value[0], 100);
    ASSERT_EQ(at080_commit(h), 0);
    ASSERT_EQ(at080_read_val(h, 4, 0, value), 0);
    EXPECT_EQ(value[0], 105);
    EXPECT_EQ(at080_commit(h), link::kAt080CommitAck);  // nothing pending
    // The tag adds: an increment that would carry past 2^32 is the tag's to refuse, and the
    // value stays.
    const unsigned char carry[4] = {0xF0, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(at080_increment(h, 4, 4, carry), link::kAt080IncrementAck);
    // The refused increment left nothing pending, so the commit fails as well.
    EXPECT_EQ(at080_commit(h), link::kAt080CommitAck);
    ASSERT_EQ(at080_read_val(h, 4, 0, value), 0);
    EXPECT_EQ(value[0], 105);

    ASSERT_EQ(at080_decrement(h, 4, 5, ten), 0);  // the result goes to block 5
    ASSERT_EQ(at080_commit(h), 0);
    ASSERT_EQ(at080_read_val(h, 5, 0, value), 0);
    // 105 - 10 = 95, and it is in block 5 while the source was block 4.
    EXPECT_EQ(value[0], 95);
    // With the lowest byte first this is 256, more than the 95 in block 5, so the decrement is
    // refused and the value cannot go below zero.
    const unsigned char too_much[4] = {0, 1, 0, 0};
    EXPECT_EQ(at080_decrement(h, 5, 5, too_much), link::kAt080DecrementAck);

    unsigned char left[4] = {};
    // Unlike the plain decrement, this one needs no commit: 95 - 5 = 90 is handed back at once and
    // can be read from block 6 straight away.
    ASSERT_EQ(at080_common_decrement(h, 5, 6, five, left), 0);
    EXPECT_EQ(bytes_of(left, 4), (Bytes{90, 0, 0, 0}));
    ASSERT_EQ(at080_read_val(h, 6, 0, value), 0);
    EXPECT_EQ(value[0], 90);

    // New key 1 (two halves), then authentication with it.
    const unsigned char half_a[4] = {1, 2, 3, 4}, half_b[4] = {5, 6, 7, 8};
    ASSERT_EQ(at080_write_key(h, 2, half_a), 0);
    ASSERT_EQ(at080_write_key(h, 3, half_b), 0);
    EXPECT_EQ(at080_write_key(h, 8, half_a), link::kAt080WriteKeyAck);  // there is no key 4
    const unsigned char key1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // This succeeds only if both halves were stored, and in the right order.
    ASSERT_EQ(at080_authen(h, 0x0002, 1, key1), 0);

    ASSERT_EQ(at080_write_afi(h, 0x0102, 0x33, 1), 0);  // AFI 0x33, locked
    EXPECT_EQ(at080().afi, 0x33);
    // The lock holds even though this call passes 0 as its last argument, so the AFI cannot be
    // changed back this way.
    EXPECT_EQ(at080_write_afi(h, 0x0102, 0x44, 0), link::kAt080WriteAfiAck);

    ASSERT_EQ(at080_halt(h), 0);
    // A halted tag does not answer at all, hence kNoCard. After the request it answers again but
    // refuses the read, so a caller has to authenticate anew after each halt.
    EXPECT_EQ(at080_read(h, 3, block), sim::card_status::kNoCard);
    ASSERT_EQ(at080_request(h, uid), 0);  // a request wakes it, not authenticated
    EXPECT_EQ(at080_read(h, 3, block), sim::card_status::kTagRefused);
}
