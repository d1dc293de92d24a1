// MIFARE Classic card selection: payloads, bounded copies, the selection sequences, and the
// card states of the simulated field walked through with request, anticollision and halt.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using State = kq::sim::MifareClassic::State;
namespace st = kq::sim::mifare_status;

namespace {
using MifareSelection = test::MifareTest;
}  // namespace

// Both request exports reduce the mode to mode & 0x81 before sending it: 0xFF goes out as 0x81,
// while 0x7E, with every bit set but those two, goes out as 0x00. The card is never halted between
// the rounds, so requests without bit 0 still find it.
TEST_F(MifareSelection, RequestSendsOnlyBitsZeroAndSeven) {
    struct Case {
        unsigned char mode;
        uint8_t sent;
    } cases[] = {{0xFF, 0x81}, {0x02, 0x00}, {0x7E, 0x00}, {0x01, 0x01}, {0x80, 0x80}};
    for (const auto& c : cases) {
        for (uint8_t code : {uint8_t{0x41}, uint8_t{0x2F}}) {
            // The record is emptied for each call, since only_command() expects a single command
            // in it.
            forget();
            unsigned short type = 0;
            // The two exports take the same arguments, so one pointer serves both. The code
            // checked below shows which one really ran: 0x41 for rf_request, 0x2F for
            // rf_request_std.
            const auto call = code == 0x41 ? rf_request : rf_request_std;
            EXPECT_EQ(call(h, c.mode, &type), 0) << int(c.mode);
            const auto cmd = only_command();
            EXPECT_EQ(cmd.code, code);
            EXPECT_EQ(cmd.payload, Bytes{c.sent}) << int(c.mode);
            EXPECT_EQ(type, 0x0004);  // a 1K card
        }
    }
}

// Scripted replies stand in for the simulated card here, because its own answers are never too
// long. Each reply is longer than the room it goes to, and a marker right behind that room shows
// whether the copy ran on.
TEST_F(MifareSelection, RepliesLongerThanTheCallersTypeAreCutToItsRoom) {
    // A card type word next to a guard, a serial number word next to one.
    struct {
        unsigned short type;
        unsigned short guard;
    } t{0, 0xBEEF};
    // Five bytes for a two-byte word: 04 00 become the type 0x0004 in little-endian order. Had
    // 0xAA and 0xBB been copied as well, they would have replaced the 0xBEEF in guard.
    reader().script(sim::ok({0x04, 0x00, 0xAA, 0xBB, 0xCC}));
    ASSERT_EQ(rf_request(h, 1, &t.type), 0);
    EXPECT_EQ(t.type, 0x0004);
    EXPECT_EQ(t.guard, 0xBEEF);

    struct {
        kq_ulong snr;
        kq_ulong guard;
    } s{0, 0xCAFEF00D};
    reader().script(sim::ok({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(rf_anticoll(h, 0, &s.snr), 0);
    EXPECT_EQ(s.guard, 0xCAFEF00Du);
    // The select reply has room for four bytes, so index 3 is the last one written and index 4
    // must keep its 0xEE. The serial number sent is the one from the scripted anticollision, which
    // matches no card; the scripted reply makes that irrelevant.
    unsigned char reply[8];
    std::memset(reply, 0xEE, sizeof reply);
    reader().script(sim::ok(Bytes(8, 0x11)));
    ASSERT_EQ(rf_select(h, s.snr, reply), 0);
    EXPECT_EQ(reply[3], 0x11);
    EXPECT_EQ(reply[4], 0xEE);
}

// A status-0 reply without the data an export hands back (or sends on) is -49 and leaves
// the caller's buffer alone. Where the reply's length is the reader's (card type, select
// reply, cascade level), the bytes that arrived are copied and the rest of the room keeps
// what the caller had there (a one-byte select reply into one unsigned char overruns
// nothing); the sequences drop the card type and select reply, so only their serial number
// must be whole.
TEST_F(MifareSelection, RepliesWithoutTheirDataFail) {
    // The same four bytes that serial() stands for, in the order they are sent; rf_select_2 takes
    // them as an array and not as a number.
    const unsigned char snr4[4] = {0x11, 0x22, 0x33, 0x44};
    auto as_type = [](unsigned char* o) { return reinterpret_cast<unsigned short*>(o); };
    auto as_serial = [](unsigned char* o) { return reinterpret_cast<kq_ulong*>(o); };
    // Five bytes, one more than the four that a serial number or select reply can fill, so the
    // comparison also covers the first byte behind that room.
    const Bytes untouched(5, 0xEE);
    struct Case {
        const char* name;
        // One reply for each command the call is expected to send, used up in order. The list is
        // as long as codes in every case, so no reply is left over for the next case.
        std::vector<sim::Reply> replies;
        std::function<int16_t(unsigned char*)> call;
        int16_t status;
        Bytes out;  // the caller's buffer afterwards (0xEE: not written)
        // The commands sent, which show where a sequence stopped: rf_card with a short
        // anticollision reply sends 0x41 and 0x42 but no 0x43.
        std::vector<uint8_t> codes;
    } cases[] = {
        {"request, empty", {sim::ok()}, [&](auto o) { return rf_request(h, 1, as_type(o)); },
         link::kForm, untouched, {0x41}},
        {"request, one byte", {sim::ok({0x04})},
         [&](auto o) { return rf_request(h, 1, as_type(o)); }, 0, {0x04, 0xEE, 0xEE, 0xEE, 0xEE},
         {0x41}},
        {"request_std, one byte", {sim::ok({0x44})},
         [&](auto o) { return rf_request_std(h, 1, as_type(o)); }, 0,
         {0x44, 0xEE, 0xEE, 0xEE, 0xEE}, {0x2F}},
        {"request_std, empty", {sim::ok()},
         [&](auto o) { return rf_request_std(h, 1, as_type(o)); }, link::kForm, untouched, {0x2F}},
        {"anticoll, three bytes", {sim::ok({1, 2, 3})},
         [&](auto o) { return rf_anticoll(h, 0, as_serial(o)); }, link::kForm, untouched, {0x42}},
        {"anticoll, empty", {sim::ok()}, [&](auto o) { return rf_anticoll(h, 0, as_serial(o)); },
         link::kForm, untouched, {0x42}},
        {"select, empty", {sim::ok()}, [&](auto o) { return rf_select(h, serial(), o); },
         link::kForm, untouched, {0x43}},
        {"select, one byte", {sim::ok({0x08})}, [&](auto o) { return rf_select(h, serial(), o); },
         0, {0x08, 0xEE, 0xEE, 0xEE, 0xEE}, {0x43}},
        {"anticoll_level, empty", {sim::ok()},
         [&](auto o) { return rf_anticoll_level(h, 1, o); }, link::kForm, untouched, {0x58}},
        {"anticoll_level, three bytes", {sim::ok({0x88, 1, 2})},
         [&](auto o) { return rf_anticoll_level(h, 1, o); }, 0, {0x88, 1, 2, 0xEE, 0xEE},
         {0x58}},
        {"select_2, empty", {sim::ok()}, [&](auto o) { return rf_select_2(h, snr4, o); },
         link::kForm, untouched, {0x59}},
        {"select_2, one byte", {sim::ok({0x20})}, [&](auto o) { return rf_select_2(h, snr4, o); },
         0, {0x20, 0xEE, 0xEE, 0xEE, 0xEE}, {0x59}},
        {"card, short anticollision", {sim::ok({4, 0}), sim::ok({1, 2, 3})},
         [&](auto o) { return rf_card(h, 1, as_serial(o)); }, link::kForm, untouched,
         {0x41, 0x42}},
        {"card, request and select without data", {sim::ok(), sim::ok({1, 2, 3, 4}), sim::ok()},
         [&](auto o) { return rf_card(h, 1, as_serial(o)); }, 0, {1, 2, 3, 4, 0xEE},
         {0x41, 0x42, 0x43}},
        {"get_snr, short block 0",
         {sim::ok({4, 0}), sim::ok({1, 2, 3, 4}), sim::ok({8}), sim::ok(Bytes(15, 0x77))},
         [&](auto o) { return rf_get_snr(h, o); }, link::kForm, untouched,
         {0x41, 0x42, 0x43, 0x46}},
        {"get_snr, empty block 1",
         {sim::ok({4, 0}), sim::ok({1, 2, 3, 4}), sim::ok({8}), sim::ok(Bytes(16, 0x77)),
          sim::ok()},
         [&](auto o) { return rf_get_snr(h, o); }, link::kForm, {0x77, 0x77, 0x77, 0xEE, 0xEE},
         {0x41, 0x42, 0x43, 0x46, 0x46}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        for (const auto& r : c.replies) reader().script(r);
        // The calls write through this buffer as an unsigned short or a kq_ulong, so it has to be
        // aligned for both.
        alignas(8) unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.call(out), c.status);
        // The buffer can be partly filled even on failure: when block 1 comes back empty,
        // rf_get_snr has already stored three bytes of block 0, hence 77 77 77 EE EE.
        EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
        EXPECT_EQ(codes(), c.codes);
    }
}

// The serial number is kept as a little-endian number: the bytes 11 22 33 44 arrive, are held as
// 0x44332211, and leave again as 11 22 33 44. A byte swap on just one side would make the select
// miss the card.
TEST_F(MifareSelection, SerialNumberGoesBackInTheOrderItArrived) {
    unsigned short type = 0;
    ASSERT_EQ(rf_request(h, 1, &type), 0);
    forget();
    kq_ulong snr = 0;
    ASSERT_EQ(rf_anticoll(h, 0x20, &snr), 0);
    // The anticollision sends the caller's mode byte unchanged, followed by four zero bytes.
    EXPECT_EQ(only_command().payload, (Bytes{0x20, 0, 0, 0, 0}));
    forget();
    unsigned char sak[4] = {};
    ASSERT_EQ(rf_select(h, snr, sak), 0);
    EXPECT_EQ(only_command().payload, (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(sak[0], 0x08);
    EXPECT_EQ(card->state, State::active);
    forget();
    ASSERT_EQ(rf_halt(h), 0);
    const auto halt = only_command();
    EXPECT_EQ(halt.code, 0x45);
    EXPECT_TRUE(halt.payload.empty());
    // The halt can reach the card because the select above made it active; without a selected card
    // it returns kNoCard.
    EXPECT_EQ(card->state, State::halted);
}

TEST_F(MifareSelection, CardRunsTheThreeStepsAndWritesTheSerialOnlyOnSuccess) {
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(snr, serial());
    EXPECT_EQ(card->state, State::active);

    reader().field.clear();
    forget();
    // A value other than zero, so that a serial number cleared on failure would be noticed as well
    // as one written.
    snr = 0x12345678;
    EXPECT_EQ(rf_card(h, 1, &snr), st::kNoCard);
    // The request fails, so neither the anticollision nor the select is sent.
    EXPECT_EQ(codes(), std::vector<uint8_t>{0x41});
    EXPECT_EQ(snr, 0x12345678u);
}

TEST_F(MifareSelection, SelectOfAnotherSerialFindsNoCard) {
    unsigned short type = 0;
    ASSERT_EQ(rf_request(h, 1, &type), 0);
    // A marker in the first byte: a failed select must not write to the reply buffer.
    unsigned char sak[4] = {0x5A};
    EXPECT_EQ(rf_select(h, 0x01020304, sak), st::kNoCard);
    EXPECT_EQ(sak[0], 0x5A);
    // The select with the wrong serial number left no card active, so there is none to halt.
    EXPECT_EQ(rf_halt(h), st::kNoCard);
}

TEST_F(MifareSelection, HaltAndRequestWalkThroughSeveralCards) {
    // Both cards start idle. When several can answer, the simulated field settles on the one added
    // first, so the fixture's card is found before this one.
    auto& second = reader().field.add<sim::MifareClassic>(
        std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88}, sim::MifareClassic::k4K);
    kq_ulong first_snr = 0, second_snr = 0, again = 0;
    ASSERT_EQ(rf_card(h, 0, &first_snr), 0);
    EXPECT_EQ(first_snr, serial());
    ASSERT_EQ(rf_halt(h), 0);
    // Idle cards only: the halted first card stays asleep.
    ASSERT_EQ(rf_card(h, 0, &second_snr), 0);
    EXPECT_EQ(second_snr, 0x88776655u);
    EXPECT_EQ(second.state, State::active);
    ASSERT_EQ(rf_halt(h), 0);
    // Both cards are halted by now, and mode 0 reaches idle cards only.
    EXPECT_EQ(rf_card(h, 0, &again), st::kNoCard);
    // Bit 0 wakes halted cards too.
    ASSERT_EQ(rf_card(h, 1, &again), 0);
    // Both cards woke up, and the first one wins the anticollision again.
    EXPECT_EQ(again, serial());
    // Bit 7: the reader resets its field, so halted cards answer even without bit 0.
    ASSERT_EQ(rf_halt(h), 0);
    unsigned short type = 0;
    ASSERT_EQ(rf_request(h, 0x80, &type), 0);
    unsigned char sak[4] = {};
    // The serial number is already known, so the select can follow the request directly. It picks
    // the second card although the first would win an anticollision; the reply 0x18 is that of the
    // 4K card, where the 1K card gives 0x08.
    ASSERT_EQ(rf_select(h, 0x88776655, sak), 0);
    EXPECT_EQ(sak[0], 0x18);
    // The first card was halted just before. The field reset took it out of that state, and as the
    // select named another card it ends up idle, neither active nor halted.
    EXPECT_EQ(card->state, State::idle);
}

// The seven bytes are put together from two block reads: 04 A1 B2 come from block 0 and C3 D4 E5
// F6 from block 1. This card allows both reads without an authentication.
TEST_F(MifareSelection, GetSnrReadsTheSevenByteSerialOfADoubleSizeCard) {
    reader().field.clear();
    reader().field.add<sim::MifareClassic>(
        std::vector<uint8_t>{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    // One byte more than the serial number needs, to show that nothing is written past the
    // seventh.
    unsigned char snr[8];
    std::memset(snr, 0xEE, sizeof snr);
    ASSERT_EQ(rf_get_snr(h, snr), 0);
    EXPECT_EQ(Bytes(snr, snr + 7), (Bytes{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
    EXPECT_EQ(snr[7], 0xEE);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x46, 0x46}));
    // The request is sent with bit 0 set, so rf_get_snr also finds a halted card.
    EXPECT_EQ(reader().received[0].payload, Bytes{0x01});
    EXPECT_EQ(reader().received[3].payload, Bytes{0x00});
    EXPECT_EQ(reader().received[4].payload, Bytes{0x01});
}

TEST_F(MifareSelection, GetSnrStopsAtAFailedReadOfBlockOne) {
    // A card with a 4-byte serial refuses reads before an authentication.
    unsigned char snr[7];
    std::memset(snr, 0xEE, sizeof snr);
    // Here the read of block 0 is already refused, so not a single byte has been stored.
    EXPECT_EQ(rf_get_snr(h, snr), st::kNotAuthenticated);
    EXPECT_EQ(snr[0], 0xEE);

    reader().field.clear();
    reader().field.add<sim::MifareClassic>(
        std::vector<uint8_t>{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    const auto read = reader().handler(0x46);
    int reads = 0;
    // Lets the first read through to the real handler and fails the second, which is the one of
    // block 1. The handler refers to local variables, so it must not be called after this test
    // returns.
    reader().on(0x46, [&](sim::Reader& r, std::span<const uint8_t> p) {
        return ++reads == 2 ? sim::fail(0x33) : read(r, p);
    });
    EXPECT_EQ(rf_get_snr(h, snr), 0x33);
    // The status of the failed read is passed on as it is, and the three bytes from block 0 stay
    // in the caller's buffer. Callers must not take the buffer as unchanged after an error.
    EXPECT_EQ(Bytes(snr, snr + 7), (Bytes{0x04, 0xA1, 0xB2, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(MifareSelection, CascadeLevelsAndTheSecondSelect) {
    reader().field.clear();
    reader().field.add<sim::MifareClassic>(
        std::vector<uint8_t>{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    unsigned short type = 0;
    ASSERT_EQ(rf_request(h, 1, &type), 0);
    // The reply bytes 44 00; a card with a four-byte serial number gives 0x0004 instead.
    EXPECT_EQ(type, 0x0044);
    unsigned char level1[4] = {}, level2[4] = {};
    ASSERT_EQ(rf_anticoll_level(h, 1, level1), 0);
    // Level 1 has room for only three bytes of a seven-byte serial number. The leading 0x88 is the
    // cascade tag, which says that more follows and is not part of the number.
    EXPECT_EQ(Bytes(level1, level1 + 4), (Bytes{0x88, 0x04, 0xA1, 0xB2}));
    forget();
    ASSERT_EQ(rf_anticoll_level(h, 2, level2), 0);
    EXPECT_EQ(only_command().payload, Bytes{0x02});
    // Level 2 supplies the remaining four bytes, with no tag in front.
    EXPECT_EQ(Bytes(level2, level2 + 4), (Bytes{0xC3, 0xD4, 0xE5, 0xF6}));
    forget();
    unsigned char sak[4] = {};
    // The second select sends the four bytes of level 2 exactly as they were received.
    ASSERT_EQ(rf_select_2(h, level2, sak), 0);
    const auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x59);
    EXPECT_EQ(cmd.payload, (Bytes{0xC3, 0xD4, 0xE5, 0xF6}));
}

TEST_F(MifareSelection, ALinkFailureIsReturnedUnchanged) {
    // The reader stops answering before the first command, so the request itself times out.
    // rf_card returns that link status in place of a card status and leaves snr alone.
    reader().faults.silent = true;
    kq_ulong snr = 7;
    EXPECT_EQ(rf_card(h, 1, &snr), link::kTimeout);
    EXPECT_EQ(snr, 7u);
}
