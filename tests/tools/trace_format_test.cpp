// The trace lines of kovax: command names, and key bytes masked unless they are asked for.
#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <string_view>

#include "cards/sub_functions.h"
#include "link/commands.h"
#include "link/key_bytes.h"
#include "trace.h"

using kq::tool::format_command;
using kq::tool::format_reply;
using Bytes = std::vector<uint8_t>;

// Each payload is formatted twice: without keys the whole line must match, with keys only the
// absence of "**" is checked, so the second pass does not compare the bytes shown.
TEST(TraceFormat, KeyBytesAreMaskedUnlessShown) {
    const Bytes key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // With both six-byte runs the payload is 2 + 6 + 2 + 6 + 2 = 18 bytes, and the masks must
    // cover offsets 2 to 7 and 10 to 15 only.
    Bytes load{0x00, 0x01, 1, 2, 3, 4, 5, 6, 0, 0};  // mode, sector, table row, filler
    load.insert(load.end(), key.begin(), key.end());
    load.insert(load.end(), {0, 0});
    Bytes auth{0x60, 0x04};
    auth.insert(auth.end(), key.begin(), key.end());
    struct Case {
        uint8_t code;
        Bytes payload;
        const char* masked;
    } cases[] = {
        {0x4C, load,
         "trace: > 4C rf_load_key [18] 00 01 ** ** ** ** ** ** 00 00 ** ** ** ** ** ** 00 00"},
        {0x5F, auth, "trace: > 5F rf_authentication_key [8] 60 04 ** ** ** ** ** **"},
        {0x73,
         {0x01, 0x02, 0x03, 1, 2, 3, 4, 5, 6, 7, 8},
         "trace: > 73 at080_authen [11] 01 02 03 ** ** ** ** ** ** ** **"},
        {0x7D, {0x05, 1, 2, 3, 4}, "trace: > 7D at080_write_key [5] 05 ** ** ** **"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_command(c.code, c.payload, false), c.masked);
        const std::string shown = format_command(c.code, c.payload, true);
        EXPECT_EQ(shown.find("**"), std::string::npos) << shown;
    }
}

TEST(TraceFormat, SectorTrailersHideTheirKeysOtherBlocksDoNot) {
    // Of these 16 bytes a trailer hides the first six and the last six; the four between them stay
    // readable.
    Bytes block(16, 0xEE);
    // The block number goes in front of the data, which makes 17 bytes; the formatter needs it to
    // tell a trailer from a data block, and it is never masked itself.
    auto write_to = [&](uint8_t b) {
        Bytes p{b};
        p.insert(p.end(), block.begin(), block.end());
        return format_command(0x47, p, false);
    };
    // Block 7 closes the four-block sector of blocks 4 to 7.
    EXPECT_EQ(write_to(7),
              "trace: > 47 rf_write [17] 07 ** ** ** ** ** ** EE EE EE EE ** ** ** ** ** **");
    EXPECT_EQ(write_to(143),  // the trailer of a 16-block sector
              "trace: > 47 rf_write [17] 8F ** ** ** ** ** ** EE EE EE EE ** ** ** ** ** **");
    // A rule of four blocks to a sector would mask this one, since 131 = 4 * 32 + 3; here the
    // sector runs from 128 to 143.
    EXPECT_EQ(write_to(131).find("**"), std::string::npos);  // 131 is a data block there
    EXPECT_EQ(write_to(4).find("**"), std::string::npos);
    // A read reply holds only the block's data, so the block number has to come from the payload
    // of the command it answers, here 3.
    EXPECT_EQ(format_reply(0x46, Bytes{3}, 0, block, false),
              "trace: < 0 ok [16] ** ** ** ** ** ** EE EE EE EE ** ** ** ** ** **");
    EXPECT_EQ(format_reply(0x46, Bytes{2}, 0, block, false).find("**"), std::string::npos);
}

TEST(TraceFormat, RepliesAndSubFunctionsAreNamed) {
    // Only the start of the line is compared, which leaves the text after the error name free to
    // change.
    EXPECT_EQ(format_reply(0x4F, {}, -17, {}, false).rfind("trace: < -17 KQ_E_TIMEOUT", 0), 0u);
    EXPECT_EQ(format_reply(0x41, {}, 0x21, {}, false), "trace: < 0x21 reader status");
    // The first payload byte selects the sub-function's name and is still counted and printed
    // among the bytes.
    EXPECT_EQ(format_command(0x20, Bytes{0x00, 0x26}, false),
              "trace: > 20 iso15693 rf_inventory [2] 00 26");
    EXPECT_EQ(format_command(0x10, Bytes{0x06, 0x43}, false),
              "trace: > 10 icode rf_icode_anticoll [2] 06 43");
    EXPECT_EQ(format_command(0xEF, {}, false), "trace: > EF (unknown command) [0]");
}

TEST(TraceFormat, NamesAndKeyMasksComeFromTheLibrarysCommandTables) {
    // 0x0B is 11 = 4 * 2 + 3, the last block of a four-block sector, so the block-dependent mask
    // applies too.
    const Bytes payload(32, 0x0B);  // also a trailer block number for rf_write
    for (const kq::link::CommandInfo& c : kq::link::kCommandTable) {
        const std::string name = kq::tool::command_name(c.code, payload);
        // These two codes take their names from the sub-function byte, so they are checked against
        // their own tables after the loop.
        if (c.code == kq::link::kCmdIso15693 || c.code == kq::link::kCmdIcode) continue;
        // Every export that sends the code is named, each once.
        const auto pieces = [](std::string_view all) {
            std::vector<std::string> out;
            for (std::size_t at = 0; at <= all.size();) {
                // With no slash left, find gives npos and min turns it into the text's length; the
                // last piece then ends there and at moves past the length, which ends the loop.
                const std::size_t slash = std::min(all.find('/', at), all.size());
                out.emplace_back(all.substr(at, slash - at));
                at = slash + 1;
            }
            return out;
        };
        const auto shown = pieces(name);
        for (const std::string& one : pieces(c.export_name))
            EXPECT_EQ(std::count(shown.begin(), shown.end(), one), 1) << name << ": " << one;
        bool masked = false;
        for (std::size_t i = 0; i < payload.size(); ++i)
            masked |= kq::link::is_key_byte(c.code, payload, i);
        // Table rows can share a code, while the mask is looked up by code alone, so one row that
        // carries a key is enough to expect masked bytes. The comparison fails both for a key left
        // visible and for a mask no row accounts for.
        bool carries = false;
        for (const kq::link::CommandInfo& d : kq::link::kCommandTable)
            carries |= d.code == c.code && d.carries_key;
        EXPECT_EQ(masked, carries) << name;
    }
    EXPECT_EQ(kq::tool::command_name(0x0A, {}), "rf_sam_sel_rst/ARM_sam_sel_pps");
    for (const auto& s : kq::cards::kIso15693Subs)
        EXPECT_EQ(kq::tool::command_name(0x20, Bytes{s.number}),
                  std::string("iso15693 ") + s.export_name);
    for (const auto& s : kq::cards::kIcodeSubs)
        EXPECT_EQ(kq::tool::command_name(0x10, Bytes{s.number}),
                  std::string("icode ") + s.export_name);
    // A sub-function number without a name keeps the family's name, and its byte is still shown.
    EXPECT_EQ(format_command(0x20, Bytes{0x0F}, false),
              "trace: > 20 iso15693 (unknown sub-function) [1] 0F");
}
