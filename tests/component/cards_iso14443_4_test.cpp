// ISO 14443-4 and type B exports: payloads, the CID state and reply checks, the length
// limits, and transactions with the simulated CPU and type B cards.
#include <gtest/gtest.h>

#include <cstring>

#include "card_statuses.h"
#include "cpu_card.h"
#include "link/link.h"
#include "support/cards_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes_of;

namespace {
// The helpers wrap an APDU into the block rf_pro_trn takes and unwrap the card's answer, so the
// transaction tests can compare plain APDUs and status words. They send on the fixture's handle h.
class Iso14443 : public test::CardsTest {
  protected:
    // A transparent block: header 00 00 00, the length, then the APDU.
    static Bytes block(Bytes apdu) {
        // The length is a single byte: the 14 bytes of select_app give 0, 0, 0, 14. An APDU above
        // 255 bytes would wrap here, and rf_pro_trn already refuses one above 251.
        Bytes b = {0, 0, 0, static_cast<uint8_t>(apdu.size())};
        b.insert(b.end(), apdu.begin(), apdu.end());
        return b;
    }
    // Sends an APDU with rf_pro_trn; returns the card's answer (data and status word).
    Bytes pro_apdu(Bytes apdu) {
        Bytes b = block(std::move(apdu));
        // Zeroed, so that a call which fails without writing anything leaves a length of 0 and the
        // helper returns an empty answer.
        unsigned char reply[255] = {};
        // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns
        // a value. After a failure the caller still goes on with whatever is returned.
        EXPECT_EQ(rf_pro_trn(h, b.data(), reply), 0);
        // The reply has the block's layout, and the reported length counts the four header bytes
        // too: for a bare 90 00, reply[3] is 2 and the length is 6. This has to be read before
        // another command replaces it.
        EXPECT_EQ(reply[3] + 4, rf_reply_length());
        return bytes_of(reply, reply[3], 4);
    }
    static int rf_reply_length() { return link::reply_length; }

    // SELECT by name (P1 = 04) with a 9-byte application name. P2 = 0C asks for no file
    // information, so a successful answer is the status word alone.
    const Bytes select_app = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0, 0x00,
                              0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
};
}  // namespace

// The rows run in order on one handle and are not independent: the PPS rows need the CID that the
// rf_desfile_ats row left. Keep that order when adding rows.
TEST_F(Iso14443, EachExportSendsItsCodeAndPayload) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and each one brings its own
        // buffers.
        int16_t (*call)(ReaderHandle);
        Bytes reply;  // scripted
        uint8_t code;
        Bytes payload;
    } cases[] = {
        {"rf_pro_rst",
         [](ReaderHandle d) {
             unsigned char r[255];
             return rf_pro_rst(d, r);
         },
         {},
         0x5A,
         {}},
        {"rf_pro_trn",
         [](ReaderHandle d) {
             // The length byte says 2, so 0xCC must stay behind: the payload ends at 0xBB because
             // the export goes by b[3] and not by the buffer's size.
             unsigned char b[] = {1, 2, 3, 2, 0xAA, 0xBB, 0xCC}, r[255];
             return rf_pro_trn(d, b, r);
         },
         {},
         0x5B,
         {1, 2, 3, 2, 0xAA, 0xBB}},
        {"rf_pro_halt", [](ReaderHandle d) { return rf_pro_halt(d); }, {}, 0x5C, {}},
        {"rf_desfile_ats",
         [](ReaderHandle d) {
             unsigned char r[255];
             return rf_desfile_ats(d, 7, r);
         },
         {},
         0x6A,
         {7}},
        // The rf_desfile_ats above left CID 7.
        {"rf_desfile_pps",
         [](ReaderHandle d) { return rf_desfile_pps(d, 0x11); },
         {0xD7},
         0x6B,
         {0x11}},
        {"TCL_Command_PPS",
         [](ReaderHandle d) { return TCL_Command_PPS(d, 0x22); },
         {0xD0},
         0x59,
         {0x22}},
        {"rf_desfile_trn",
         [](ReaderHandle d) {
             // The payload is the CID followed by the data, with no length byte. The scripted
             // reply has to start with the same CID, 1, or the call would fail.
             const unsigned char data[] = {0xAA, 0xBB};
             unsigned char r[255], n = 0;
             return rf_desfile_trn(d, 1, data, 2, r, &n);
         },
         {0x01},
         0x6C,
         {0x01, 0xAA, 0xBB}},
        {"rf_requestb",
         [](ReaderHandle d) {
             unsigned char r[255];
             return rf_requestb(d, 1, 2, 3, r);
         },
         {},
         0x61,
         {1, 2, 3}},
        {"rf_attrib",
         [](ReaderHandle d) { return rf_attrib(d, 0x12345678, 0x0A, 1, 2, 3); },
         {},
         0x63,
         {0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03, 0x0A}},
        {"rf_apdu_trn",
         [](ReaderHandle d) {
             // The length argument goes out as the fourth byte, after the three parameters, which
             // gives the same layout as an rf_pro_trn block.
             const unsigned char data[] = {0x01, 0x02, 0x03};
             unsigned char r[255];
             return rf_apdu_trn(d, 9, 8, 7, 3, data, r);
         },
         {},
         0x64,
         {9, 8, 7, 3, 1, 2, 3}},
        {"rf_haltb",
         [](ReaderHandle d) { return rf_haltb(d, 0x12345678); },
         {0, 0, 0, 1, 0},
         0x64,
         {0x00, 0x00, 0x00, 0x05, 0x50, 0x78, 0x56, 0x34, 0x12}},
        {"SeekCard",
         [](ReaderHandle d) {
             // SeekCard shares code 0x58 with mf2_protocol in the next row; the payload differs,
             // empty here and at least a number and a length there.
             unsigned char o[4];
             return SeekCard(d, o);
         },
         {1, 2, 3, 4},
         0x58,
         {}},
        {"mf2_protocol",
         [](ReaderHandle d) {
             // The 16-bit argument goes out low byte first, 0x1234 as 34 12, then the length and
             // the data.
             const unsigned char data[] = {0x01, 0x02};
             return mf2_protocol(d, 0x1234, 2, data);
         },
         {},
         0x58,
         {0x34, 0x12, 0x02, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        // Earlier rows' commands have to be gone before the call, since only_command() is to find
        // this row's command alone.
        forget();
        reply_with(c.reply);
        EXPECT_EQ(c.call(h), 0) << c.what;
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

// Both exports take the same kind of answer but compare it differently: rf_desfile_pps wants 0xD0
// plus the stored CID, TCL_Command_PPS wants 0xD0 whatever the CID. With CID 3, D3 satisfies only
// the first, D0 only the second, and 00 neither.
TEST_F(Iso14443, PpsAnswerMustCarryTheCidOfTheLastAts) {
    reply_with({0xD0});
    EXPECT_EQ(rf_desfile_pps(h, 0), 0);  // before any ATS the CID is 0
    unsigned char ats[255];
    reply_with({0x05});
    ASSERT_EQ(rf_desfile_ats(h, 3, ats), 0);
    struct {
        uint8_t answer;
        int16_t desfile, tcl;
    } cases[] = {{0xD3, 0, link::kTclPpsAck},
                 {0xD0, link::kDesfilePpsAck, 0},
                 {0x00, link::kDesfilePpsAck, link::kTclPpsAck}};
    for (const auto& c : cases) {
        // One scripted reply serves one command, so the same answer is queued again for the second
        // export.
        reply_with({c.answer});
        EXPECT_EQ(rf_desfile_pps(h, 0x11), c.desfile) << int(c.answer);
        reply_with({c.answer});
        EXPECT_EQ(TCL_Command_PPS(h, 0x11), c.tcl) << int(c.answer);
    }
    reply_with({});  // an empty answer reads as 0
    EXPECT_EQ(rf_desfile_pps(h, 0x11), link::kDesfilePpsAck);
}

// The stored CID follows what left the library, not the call's result. The attempts that send
// nothing use 5 and the one that does uses 6, so a CID stored too early would show.
TEST_F(Iso14443, AtsSetsTheCidOnceSentEvenWhenTheReplyFails) {
    unsigned char ats[255];
    EXPECT_EQ(rf_desfile_ats(0, 5, ats), link::kNoHandle);  // nothing sent: CID unchanged
    EXPECT_EQ(link::tcl_cid(h), 0);
    reader().faults.silent = true;  // the reader does not take the frame: nothing sent
    EXPECT_EQ(rf_desfile_ats(h, 5, ats), link::kTimeout);
    EXPECT_EQ(link::tcl_cid(h), 0);
    reader().faults.silent = false;
    reader().faults.damage_checks = -1;  // the frame goes out, every reply is damaged
    EXPECT_NE(rf_desfile_ats(h, 6, ats), 0);
    // The frame went out, so the card may already have taken CID 6 even though the caller got an
    // error.
    EXPECT_EQ(link::tcl_cid(h), 6);
}

TEST_F(Iso14443, DesfileTrnChecksTheCidAndStripsIt) {
    const unsigned char data[] = {0xAA, 0xBB};
    unsigned char reply[255];
    // A marker value: a successful call replaces it, and the failing calls below must leave it
    // alone.
    unsigned char n = 0x77;
    // Three bytes arrive, the leading 01 matches the CID and is dropped, so n becomes 2 and the
    // reply starts at 90.
    reply_with({0x01, 0x90, 0x00});
    ASSERT_EQ(rf_desfile_trn(h, 1, data, 2, reply, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(bytes_of(reply, 2), (Bytes{0x90, 0x00}));

    for (Bytes wrong : {Bytes{0x02, 0x90, 0x00}, Bytes{}}) {
        // Refilled in each round, so that a byte written by a refused call is noticed: neither the
        // reply nor n may change on a CID mismatch.
        std::memset(reply, 0xEE, sizeof reply);
        n = 0x77;
        reply_with(wrong);
        EXPECT_EQ(rf_desfile_trn(h, 1, data, 2, reply, &n), link::kDesfileTrnAck);
        EXPECT_EQ(n, 0x77);
        EXPECT_EQ(reply[0], 0xEE);
    }
    // CID 0 and an empty reply: the cleared scratch byte must not pass for the CID.
    reply_with({});
    EXPECT_EQ(rf_desfile_trn(h, 0, data, 2, reply, &n), link::kDesfileTrnAck);
    EXPECT_EQ(n, 0x77);
}

// A payload holds at most 255 bytes, and each export adds its own header to the data, so the
// largest data length differs: 251 for rf_pro_trn, 252 for mf2_protocol.
TEST_F(Iso14443, DataBeyondOnePayloadIsRefusedBeforeSending) {
    unsigned char big[300] = {};
    unsigned char reply[255];
    unsigned char n = 0;
    big[3] = 252;  // 256-byte payload
    EXPECT_EQ(rf_pro_trn(h, big, reply), link::kRange);
    // Each of these is one byte too long: three parameters, a length and 252 bytes; a CID and 255
    // bytes; two number bytes, a length and 253 bytes. All come to 256.
    EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, 252, big, reply), link::kRange);
    EXPECT_EQ(rf_desfile_trn(h, 0, big, 255, reply, &n), link::kRange);
    EXPECT_EQ(mf2_protocol(h, 0, 253, big), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    // The largest that fit go out whole.
    big[3] = 251;
    reply_with({});
    EXPECT_EQ(rf_pro_trn(h, big, reply), 0);
    EXPECT_EQ(only_command().payload.size(), 255u);
    forget();
    reply_with({});
    EXPECT_EQ(mf2_protocol(h, 0, 252, big), 0);
    EXPECT_EQ(only_command().payload.size(), 255u);
}

// rf_haltb sends its halt through the 0x64 exchange, so the answer comes back behind a four-byte
// header. The result is the byte at index 4; a reply that ends before it gives kAck, and a nonzero
// reader status is returned as it is.
TEST_F(Iso14443, HaltbResultIsTheCardsAnswerByte) {
    struct {
        sim::Reply reply;
        int16_t result;
    } cases[] = {
        {sim::ok({0, 0, 0, 1, 0x00}), 0},
        {sim::ok({0, 0, 0, 1, 0x6A}), 0x6A},
        {sim::ok({0, 0, 0, 0}), link::kAck},  // no answer byte
        {sim::ok({}), link::kAck},
        // The answer byte decides, whatever the answer's length byte says.
        {sim::ok({0, 0, 0, 0, 0x00}), 0},
        {sim::ok({0, 0, 0, 0, 0x6A}), 0x6A},
        {sim::ok({0, 0, 0, 9, 0x00}), 0},
        {sim::Reply{0x01, {}}, 0x01},               // the reader's status
    };
    for (const auto& c : cases) {
        reader().script(c.reply);
        EXPECT_EQ(rf_haltb(h, 0x12345678), c.result);
    }
}

TEST_F(Iso14443, SeekCardWritesZerosForMissingBytes) {
    // Two bytes longer than what SeekCard fills, so the last two must still read 0xEE if it stops
    // after four.
    unsigned char out[6];
    std::memset(out, 0xEE, sizeof out);
    reply_with({0xAB, 0xCD});
    ASSERT_EQ(SeekCard(h, out), 0);
    EXPECT_EQ(bytes_of(out, 6), (Bytes{0xAB, 0xCD, 0x00, 0x00, 0xEE, 0xEE}));
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::Reply{0x01, {}});
    EXPECT_EQ(SeekCard(h, out), 1);
    // A short answer is padded with zeros, but an empty one with a good status is an error, and
    // the buffer stays as it was.
    reply_with({});  // nothing to hand back at all
    EXPECT_EQ(SeekCard(h, out), link::kForm);
    EXPECT_EQ(out[0], 0xEE);
}

// One session whose steps build on each other: reads and writes go to the file selected last, and
// the access right gained by VERIFY is needed by the read after it.
TEST_F(Iso14443, SelectAndReadAFileOfTheCpuCard) {
    unsigned char ats[255] = {};
    ASSERT_EQ(rf_pro_rst(h, ats), 0);
    EXPECT_EQ(ats[0], link::reply_length);  // TL: the ATS length
    EXPECT_EQ(pro_apdu(select_app), (Bytes{0x90, 0x00}));
    EXPECT_EQ(pro_apdu({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15}), (Bytes{0x90, 0x00}));
    const Bytes hello = {'H', 'E', 'L', 'L', 'O'};
    Bytes expected = hello;
    expected.insert(expected.end(), {0x90, 0x00});
    EXPECT_EQ(pro_apdu({0x00, 0xB0, 0x00, 0x00, 0x05}), expected);

    // UPDATE BINARY at offset 0x10; the read that follows uses the same offset and must return the
    // two bytes just written.
    EXPECT_EQ(pro_apdu({0x00, 0xD6, 0x00, 0x10, 0x02, 0xCA, 0xFE}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(pro_apdu({0x00, 0xB0, 0x00, 0x10, 0x02}), (Bytes{0xCA, 0xFE, 0x90, 0x00}));
    // File 0099 does not exist, hence 6A 82. The session survives the error, as the next SELECT
    // shows.
    EXPECT_EQ(pro_apdu({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x99}), (Bytes{0x6A, 0x82}));
    EXPECT_EQ(pro_apdu({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x16}), (Bytes{0x90, 0x00}));
    // File 0016 is protected: the read gives 69 82 until the VERIFY on the next line, and then
    // succeeds without selecting the file again.
    EXPECT_EQ(pro_apdu({0x00, 0xB0, 0x00, 0x00, 0x04}), (Bytes{0x69, 0x82}));
    EXPECT_EQ(pro_apdu({0x00, 0x20, 0x00, 0x01, 0x02, 0x12, 0x34}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(pro_apdu({0x00, 0xB0, 0x00, 0x00, 0x02}), (Bytes{0x5A, 0x5A, 0x90, 0x00}));
    const Bytes challenge = pro_apdu({0x00, 0x84, 0x00, 0x00, 0x08});
    // ASSERT, because the iterator arithmetic below would be invalid on an answer shorter than two
    // bytes. Eight challenge bytes and the status word make 10.
    ASSERT_EQ(challenge.size(), 10u);
    EXPECT_EQ(Bytes(challenge.end() - 2, challenge.end()), (Bytes{0x90, 0x00}));

    ASSERT_EQ(rf_pro_halt(h), 0);
    // Built by hand, because pro_apdu expects the exchange to succeed and this one must fail.
    unsigned char b[] = {0, 0, 0, 5, 0x00, 0xB0, 0x00, 0x00, 0x01}, reply[255];
    EXPECT_EQ(rf_pro_trn(h, b, reply), sim::card_status::kNoCard);
}

// A CPU card with a 7- or 10-byte UID: the type A request, anticollision at each cascade
// level and select give the whole UID until the protocol activation; in session the card
// ignores them and keeps its session; deselected, a wake-up finds it again.
TEST_F(Iso14443, CpuCardsWithLongerUidsAnswerTheCascadeLevelsBeforeTheirSession) {
    // Each level yields four bytes. All but the last start with the cascade tag 0x88 and carry
    // three UID bytes, so a 7-byte UID takes two levels (3 + 4) and a 10-byte one three (3 + 3 +
    // 4).
    struct Case {
        Bytes uid;
        unsigned short atqa;  // as it arrives, first byte low
        std::vector<Bytes> levels;
    } cases[] = {
        {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
         0x0344,
         {{0x88, 0x04, 0x11, 0x22}, {0x33, 0x44, 0x55, 0x66}}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         0x0384,
         {{0x88, 1, 2, 3}, {0x88, 4, 5, 6}, {7, 8, 9, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid.size());
        // Leaves this case's card alone in the field; the previous case's card would otherwise
        // answer as well.
        reader().field.clear();
        reader().field.add<sim::CpuCard>(c.uid);
        for (int round = 0; round < 2; ++round) {
            unsigned short atqa = 0;
            ASSERT_EQ(rf_request(h, 1, &atqa), 0);  // a wake-up: the second round's card is halted
            EXPECT_EQ(atqa, c.atqa);
            unsigned char sak[4] = {};
            for (std::size_t level = 0; level < c.levels.size(); ++level) {
                unsigned char part[4] = {};
                ASSERT_EQ(rf_anticoll_level(h, static_cast<unsigned char>(level + 1), part), 0);
                EXPECT_EQ(bytes_of(part, 4), c.levels[level]);
                ASSERT_EQ(rf_select_2(h, part, sak), 0);
                // 0x04 says the UID is not complete yet, 0x20 that it is and that the card speaks
                // ISO 14443-4. The 10-byte card gives 04, 04, 20.
                EXPECT_EQ(sak[0], level + 1 < c.levels.size() ? 0x04 : 0x20);
            }
            unsigned char seek[4] = {}, ats[255] = {};
            ASSERT_EQ(SeekCard(h, seek), 0);
            EXPECT_EQ(bytes_of(seek, 4), c.levels.back());
            ASSERT_EQ(rf_pro_rst(h, ats), 0);
            // In session the card must ignore both the wake-up and the halt; the APDU after them
            // proves that the session is still open.
            EXPECT_EQ(rf_request(h, 1, &atqa), sim::card_status::kNoCard);
            EXPECT_EQ(rf_halt(h), sim::card_status::kNoCard);
            EXPECT_EQ(pro_apdu(select_app), (Bytes{0x90, 0x00}));
            ASSERT_EQ(rf_pro_halt(h), 0);
            EXPECT_EQ(rf_request(h, 0, &atqa), sim::card_status::kNoCard);  // halted: no REQA
        }
    }
}

// The same CID rules as in the scripted tests, this time with answers made by the simulated card.
TEST_F(Iso14443, CidExchangeWithTheCpuCard) {
    unsigned char ats[255];
    ASSERT_EQ(rf_desfile_ats(h, 2, ats), 0);
    ASSERT_EQ(rf_desfile_pps(h, 0x00), 0);
    EXPECT_EQ(TCL_Command_PPS(h, 0x00), link::kTclPpsAck);  // the card answers D2
    unsigned char reply[255], n = 0;
    ASSERT_EQ(rf_desfile_trn(h, 2, select_app.data(), static_cast<unsigned char>(select_app.size()),
                             reply, &n),
              0);
    EXPECT_EQ(bytes_of(reply, n), (Bytes{0x90, 0x00}));
    // A card of another CID does not answer.
    EXPECT_EQ(rf_desfile_trn(h, 3, select_app.data(), 4, reply, &n), sim::card_status::kNoCard);
}

TEST_F(Iso14443, ActivateExchangeAndHaltATypeBCard) {
    unsigned char atqb[255] = {};
    ASSERT_EQ(rf_requestb(h, 0x00, 0x00, 0x00, atqb), 0);
    // An ATQB of 12 bytes: 0x50, four identifier bytes, four of application data and three of
    // protocol information.
    ASSERT_EQ(link::reply_length, 12);
    EXPECT_EQ(atqb[0], 0x50);
    kq_ulong pupi = 0;
    // rf_attrib and rf_haltb send the identifier low byte first, so copying it into the low bytes
    // on a little-endian machine puts it back on the wire in the card's order.
    std::memcpy(&pupi, atqb + 1, 4);  // the identifier as the card sent it
    ASSERT_EQ(rf_attrib(h, pupi, 0x01, 0x00, 0x08, 0x01), 0);

    unsigned char reply[255] = {};
    const unsigned char select_mf[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    ASSERT_EQ(rf_apdu_trn(h, 0, 0, 0, sizeof select_mf, select_mf, reply), 0);
    EXPECT_EQ(bytes_of(reply, 6), (Bytes{0, 0, 0, 2, 0x90, 0x00}));

    // The card must stay active after a halt meant for another identifier, or the matching halt on
    // the next line would find no card.
    EXPECT_EQ(rf_haltb(h, pupi + 1), sim::card_status::kNoCard);  // not its identifier
    EXPECT_EQ(rf_haltb(h, pupi), 0);
    EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, sizeof select_mf, select_mf, reply),
              sim::card_status::kNoCard);
    // A halted card ignores REQB and answers WUPB.
    EXPECT_EQ(rf_requestb(h, 0x00, 0x00, 0x00, atqb), sim::card_status::kNoCard);
    // The 0x08 bit in the second parameter turns the request into a wake-up, which is the only
    // difference from the refused call before it.
    EXPECT_EQ(rf_requestb(h, 0x00, 0x08, 0x00, atqb), 0);
}

TEST_F(Iso14443, CpuCardOverHid) {
    link::reset_link_state_for_tests();
    const ReaderHandle hid = open_hid();
    unsigned char ats[255] = {};
    ASSERT_EQ(rf_pro_rst(hid, ats), 0);
    // Sent without pro_apdu, which would use the fixture's handle h instead of this one.
    Bytes b = block(select_app);
    unsigned char reply[255] = {};
    ASSERT_EQ(rf_pro_trn(hid, b.data(), reply), 0);
    EXPECT_EQ(bytes_of(reply, 6), (Bytes{0, 0, 0, 2, 0x90, 0x00}));
}
