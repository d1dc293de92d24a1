// The frame-exchange observer: what it is shown of commands and replies on both links.
#include <gtest/gtest.h>

#include <vector>

#include "link/trace.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {

struct Seen {
    bool is_reply;
    int value;  // command code, or reply status
    Bytes bytes;
};
// Kept at namespace level because the two callbacks receive no context argument that could lead
// them to the fixture.
std::vector<Seen> g_seen;

void on_command(uint8_t code, const uint8_t* payload, std::size_t n) {
    g_seen.push_back({false, code, Bytes(payload, payload + n)});
}
void on_reply(link::Status status, const uint8_t* data, std::size_t n) {
    // A null data pointer is recorded as an empty reply, whatever n says.
    g_seen.push_back({true, status, data ? Bytes(data, data + n) : Bytes{}});
}

class LinkTrace : public test::VirtualReaderTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = GetParam() ? open_hid() : open_serial();
        // The hooks go in only after the link is open, so opening traffic is not recorded, and the
        // clear drops records left by an earlier test. Index 0 is therefore the test's own first
        // command.
        g_seen.clear();
        link::trace_command = on_command;
        link::trace_reply = on_reply;
    }
    void TearDown() override {
        link::trace_command = nullptr;
        link::trace_reply = nullptr;
        VirtualReaderTest::TearDown();
    }
    ReaderHandle h = 0;
};

}  // namespace

TEST_P(LinkTrace, ShowsEachCommandAndTheWholeReply) {
    ASSERT_EQ(rf_setport(h, 0x5A), 0);
    unsigned char port = 0;
    ASSERT_EQ(rf_getport(h, &port), 0);
    // Each call leaves a command record and then its reply: 0 and 1 belong to rf_setport, 2 and 3
    // to rf_getport.
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_FALSE(g_seen[0].is_reply);
    EXPECT_EQ(g_seen[0].value, 0x54);
    EXPECT_EQ(g_seen[0].bytes, Bytes{0x5A});
    EXPECT_TRUE(g_seen[1].is_reply);
    EXPECT_EQ(g_seen[1].value, 0);
    EXPECT_EQ(g_seen[2].value, 0x55);
    EXPECT_TRUE(g_seen[2].bytes.empty());
    EXPECT_EQ(g_seen[3].bytes, Bytes{0x5A});
}

TEST_P(LinkTrace, ReplyLongerThanTheCallersBufferIsShownWhole) {
    // rf_getport keeps one byte; the observer still sees everything the reader sent.
    reader().script(sim::ok({1, 2, 3, 4, 5}));
    unsigned char port = 0;
    ASSERT_EQ(rf_getport(h, &port), 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].bytes, (Bytes{1, 2, 3, 4, 5}));
}

TEST_P(LinkTrace, RefusalsAndLinkFailuresAreShownWithTheirStatus) {
    reader().script(sim::fail(0x21));
    unsigned char port = 0;
    EXPECT_EQ(rf_getport(h, &port), 0x21);
    reader().faults.silent = true;
    const int16_t lost = rf_getport(h, &port);
    EXPECT_LT(lost, 0);
    // A lower bound, since the count for the silent exchange is left open. The refusal fills
    // records 0 and 1, and the lost reply is checked through back().
    ASSERT_GE(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[1].value, 0x21);
    EXPECT_TRUE(g_seen[1].bytes.empty());
    EXPECT_TRUE(g_seen.back().is_reply);
    EXPECT_EQ(g_seen.back().value, lost);
}

// The names must agree with the choice in SetUp: true opens HID, false serial.
INSTANTIATE_TEST_SUITE_P(BothLinks, LinkTrace, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Hid" : "Serial"; });
