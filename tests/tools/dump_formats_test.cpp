// MIFARE dumps in every format: the hand-written golden files read back as the same card,
// each format round-trips, content that does not match its name is refused, dump files are
// written whole, and a card travels through kovax-sim --card and kovax mf dump / restore.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mifare_dump.h"
#include "run_tool.h"
#include "support/sim_process.h"
#include "tool_files.h"

using kq::dumps::Bytes;
using kq::dumps::DumpFormat;
using kq::dumps::MifareDump;
using kq::test::contains;
using kq::test::from_hex;
using kq::test::Scratch;

namespace {

// Tests the dump code on two levels: by direct calls that parse, write and replace files, and by
// running kovax against kovax-sim child processes. golden_blocks() is the yardstick for both, as
// the golden files and the cards restored from them must match it. The helpers file_bytes() and
// parse() record a failure and return an empty value, so a loop over formats can go on to its next
// case. Tests with two simulators alive name the port on each command, because each SimProcess
// repoints KOVAX_QJ_COM1 at itself.
const std::string kGolden = KQ_GOLDEN_DIR;

Bytes file_bytes(const std::string& path) {
    std::string why;
    const auto b = kq::dumps::read_file(path, &why);
    EXPECT_TRUE(b) << path << ": " << why;
    return b ? *b : Bytes{};
}

std::string file_text(const std::string& path) {
    const Bytes b = file_bytes(path);
    return std::string(b.begin(), b.end());
}

// The card the golden files describe, block by block.
std::vector<std::optional<Bytes>> golden_blocks() {
    // All 64 blocks start as zeros, so those not set below are expected to read as zeros, not as
    // missing.
    std::vector<std::optional<Bytes>> b(64, Bytes(16, 0));
    // The serial 0A 0B 0C 0D, its XOR check byte (0A^0B^0C^0D = 00), SAK 08, ATQA 04 00, then
    // eight more bytes. The golden test expects the same serial, type and SAK.
    b[0] = from_hex("0A0B0C0D000804006263646566676869");
    b[1] = from_hex("48656C6C6F2C206B6F76617821000000");
    b[4] = from_hex("0102030405060708090A0B0C0D0E0F10");
    // A value block holding 10: the value low byte first, its complement, the value again, then
    // the address 05 with its complement, twice.
    b[5] = from_hex("0A000000F5FFFFFF0A00000005FA05FA");
    for (int s = 0; s < 16; ++s) b[4 * s + 3] = from_hex("FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
    // Must come after the loop, which also fills block 7, the trailer of sector 1. That sector has
    // keys of its own, key A in the first six bytes and key B in the last six, so the travel tests
    // pass two keys.
    b[7] = from_hex("A0A1A2A3A4A5FF078069B0B1B2B3B4B5");
    return b;
}

// The name counts as much as the bytes: parse_dump checks the content against what the name
// promises. Callers must test the result before using it.
std::optional<MifareDump> parse(const Bytes& file, const std::string& name) {
    std::string why;
    auto d = kq::dumps::parse_dump(file, name, &why);
    EXPECT_TRUE(d) << name << ": " << why;
    return d;
}

TEST(DumpFormats, EveryGoldenFileIsTheSameCard) {
    Bytes eml_lower = file_bytes(kGolden + "/card-1k.eml");  // the proxmark3 client reads both
    // Only the digits A to F change, so this is the same card in the other spelling.
    std::transform(eml_lower.begin(), eml_lower.end(), eml_lower.begin(),
                   [](uint8_t c) { return static_cast<uint8_t>(std::tolower(c)); });
    const std::pair<std::string, Bytes> files[] = {
        {"card-1k.mfd", file_bytes(kGolden + "/card-1k.mfd")},
        {"card-1k.eml", file_bytes(kGolden + "/card-1k.eml")},
        {"lower.eml", eml_lower},
        {"card-1k-proxmark3.json", file_bytes(kGolden + "/card-1k-proxmark3.json")},
        {"card-1k-kovax.json", file_bytes(kGolden + "/card-1k-kovax.json")},
    };
    for (const auto& [name, bytes] : files) {
        const auto d = parse(bytes, name);
        if (!d) continue;
        EXPECT_EQ(d->blocks, golden_blocks()) << name;
        // Serial and ATQA in the order the card sends them, as block 0 holds them.
        EXPECT_EQ(d->serial, from_hex("0A0B0C0D")) << name;
        EXPECT_EQ(d->type, from_hex("0400")) << name;
        EXPECT_EQ(d->sak, 0x08) << name;
    }
}

TEST(DumpFormats, EachFormatRoundTripsIncludingBlocksNotRead) {
    MifareDump d;
    d.serial = from_hex("01020304");
    d.type = from_hex("0200");
    d.sak = 0x18;
    d.blocks.assign(256, std::nullopt);
    // Leaves out blocks 3, 10, 17 and so on, which hits both trailers (3) and data blocks (10).
    // The blocks read are filled with their own number, so a block that lands in the wrong place
    // shows.
    for (int b = 0; b < 256; ++b)
        if (b % 7 != 3) d.blocks[static_cast<std::size_t>(b)] = Bytes(16, static_cast<uint8_t>(b));
    // Raw and .eml dumps carry nothing but blocks, so the serial, SAK and ATQA in here must agree
    // with the fields set above. The fifth byte is the check: 01^02^03^04 = 04.
    d.blocks[0] = from_hex("01020304041802006263646566676869");
    const struct {
        DumpFormat format;
        const char* name;
        bool keeps_missing;  // else a block not read is zeros, and a zero trailer marks its
                             // whole sector as not read
    } cases[] = {{DumpFormat::kKovaxJson, "x.json", true},
                 {DumpFormat::kProxmarkJson, "x.json", false},
                 {DumpFormat::kEml, "x.eml", false},
                 {DumpFormat::kRaw, "x.mfd", false}};
    for (const auto& c : cases) {
        const auto back = parse(kq::dumps::write_dump(d, c.format), c.name);
        if (!back) continue;
        for (std::size_t b = 0; b < 256; ++b) {
            const int s = kq::dumps::sector_of(static_cast<int>(b));
            const auto trailer = static_cast<std::size_t>(kq::dumps::first_block(s) +
                                                          kq::dumps::blocks_in(s) - 1);
            // Block 10 is missing but its trailer 11 was read, so the formats that cannot mark a
            // gap give zeros. Sector 32 is blocks 128 to 143, and 143 % 7 is 3, so its trailer is
            // missing and the expectation below turns the whole sector into blocks not read.
            const std::optional<Bytes> want =
                c.keeps_missing || d.blocks[b] ? d.blocks[b]
                : d.blocks[trailer]            ? std::optional<Bytes>(Bytes(16, 0))
                                               : std::nullopt;
            EXPECT_EQ(back->blocks[b], c.keeps_missing || d.blocks[trailer] ? want : std::nullopt)
                << kq::dumps::dump_format_name(c.format) << " block " << b;
        }
        // Block 3 was not read, so in the formats that lose gaps block 0 comes back as missing
        // along with its sector. The serial, type and SAK must survive even then.
        EXPECT_EQ(back->serial, d.serial) << kq::dumps::dump_format_name(c.format);
        EXPECT_EQ(back->type, d.type) << kq::dumps::dump_format_name(c.format);
        EXPECT_EQ(back->sak, d.sak) << kq::dumps::dump_format_name(c.format);
    }
}

TEST(DumpFormats, ContentThatIsNotWhatItsNameSaysIsRefused) {
    const Bytes eml = file_bytes(kGolden + "/card-1k.eml");
    const Bytes json = file_bytes(kGolden + "/card-1k-proxmark3.json");
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const struct {
        std::string name;
        Bytes content;
        const char* reason;
    } cases[] = {
        {"short.mfd", Bytes(1000, 0), "1024 or 4096 bytes"},
        {"json.mfd", json, "not a raw dump"},
        {"json.eml", json, "not a proxmark3 .eml dump"},
        {"short.eml", Bytes(eml.begin(), eml.begin() + 33 * 63), "64 or 256 blocks"},
        {"typo.eml", text(std::string(eml.begin(), eml.end()).replace(40, 1, "G")),
         "line 2 is not a block"},
        {"broken.json", text("{\"Card\": {\"UID\": \"0A0B\"}, \"blocks\": {"), "not valid JSON"},
        {"other.json", text("{\"format\": \"something else\"}"), "not a kovax MIFARE dump"},
        {"badblock.json", text("{\"Card\": {}, \"blocks\": {\"x\": \"00\"}}"), "\"x\""},
        {"deep.json", text(std::string(100, '[') + std::string(100, ']')), "not valid JSON"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so that the message of an earlier one cannot satisfy the check.
        std::string why;
        EXPECT_FALSE(kq::dumps::parse_dump(c.content, c.name, &why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

TEST(DumpFormats, PhysicalSectorsMapToTheLibrarysGroupsOfFourBlocks) {
    // From sector 32 on, a physical sector spans 16 blocks, or four library sectors. Sector 33
    // starts at 128 + 16 = 144 = 4 * 36 and its trailer is block 159 = 4 * 39 + 3, hence 36 and
    // 39.
    const struct {
        int physical, library, trailer_group, first_block;
    } cases[] = {{0, 0, 0, 0}, {15, 15, 15, 60}, {31, 31, 31, 124},
                 {32, 32, 35, 128}, {33, 36, 39, 144}, {39, 60, 63, 240}};
    for (const auto& c : cases) {
        EXPECT_EQ(kq::dumps::library_sector(c.physical), c.library) << c.physical;
        EXPECT_EQ(kq::dumps::library_trailer_sector(c.physical), c.trailer_group) << c.physical;
        EXPECT_EQ(kq::dumps::first_block(c.physical), c.first_block) << c.physical;
        // The library's sector s is blocks 4s to 4s + 3: the sector starts where it should,
        // and its trailer group ends on the physical sector's trailer.
        EXPECT_EQ(4 * c.library, c.first_block) << c.physical;
        EXPECT_EQ(4 * c.trailer_group + 3,
                  c.first_block + kq::dumps::blocks_in(c.physical) - 1) << c.physical;
    }
}

TEST(DumpFiles, WrittenWholeWithOwnerOnlyModeAndNoSymlinkFollowed) {
    Scratch s;
    std::string why;
    const Bytes one(1024, 1), two(1024, 2);
    // An existing world-readable file becomes the owner's only.
    std::ofstream(s.path("card.mfd")) << "old";
    // Set by hand, as the mode of a newly created file depends on the umask.
    chmod(s.path("card.mfd").c_str(), 0644);
    ASSERT_TRUE(kq::dumps::write_file_replacing(s.path("card.mfd"), one, &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(s.path("card.mfd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_bytes(s.path("card.mfd")), one);
    // A symlink at the target is replaced; the file it pointed to is untouched.
    std::ofstream(s.path("elsewhere")) << "keep";
    ASSERT_EQ(symlink(s.path("elsewhere").c_str(), s.path("link.mfd").c_str()), 0);
    ASSERT_TRUE(kq::dumps::write_file_replacing(s.path("link.mfd"), two, &why)) << why;
    EXPECT_EQ(file_bytes(s.path("elsewhere")), Bytes({'k', 'e', 'e', 'p'}));
    // lstat looks at the name itself; stat would follow a surviving link and report a regular file
    // all the same.
    ASSERT_EQ(lstat(s.path("link.mfd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(file_bytes(s.path("link.mfd")), two);
    // A failed write leaves nothing behind.
    std::filesystem::create_directory(s.path("folder"));
    // Two ways to fail: the target is a directory, and the target's folder does not exist.
    EXPECT_FALSE(kq::dumps::write_file_replacing(s.path("folder"), one, &why));
    EXPECT_NE(why.find("directory"), std::string::npos) << why;
    EXPECT_FALSE(kq::dumps::write_file_replacing(s.path("none/card.mfd"), one, &why));
    // The list is exact, so a temporary file left over from any of the writes above would show up
    // here.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"card.mfd", "elsewhere", "folder", "link.mfd"}));
}

// The simulator holds the golden card of each format; kovax reads it back whole.
TEST(DumpTravel, TheSimulatorTakesEveryFormatAndKovaxReadsTheCardBack) {
    const std::string golden_json = file_text(kGolden + "/card-1k-kovax.json");
    for (const char* name :
         {"card-1k.mfd", "card-1k.eml", "card-1k-proxmark3.json", "card-1k-kovax.json"}) {
        kq::test::SimProcess sim({"--card", kGolden + "/" + name});
        ASSERT_TRUE(sim.running()) << name;
        const auto r = kq::test::run_kovax({"--port", sim.pty(), "mf", "dump", "--key",
                                            "A0A1A2A3A4A5", "--key", "FFFFFFFFFFFF"});
        EXPECT_EQ(r.exit, 0) << name << ": " << r.err;
        // Compared as text, so the layout of the JSON counts too: a change to what the writer
        // prints needs the golden file changed with it.
        EXPECT_EQ(r.out, golden_json) << name;
        const auto via_tool = kq::test::run_kovax(
            {std::string("--sim=") + kGolden + "/" + name, "mf", "read", "1"});
        EXPECT_EQ(via_tool.out, "  1: 48656C6C6F2C206B6F76617821000000\n") << name << via_tool.err;
    }
}

// A card dumped in each format restores onto a fresh card, which then dumps the same.
TEST(DumpTravel, ADumpInEachFormatRestoresOntoAnotherCard) {
    Scratch s;
    kq::test::SimProcess source({"--card", kGolden + "/card-1k.mfd"});
    ASSERT_TRUE(source.running());
    const std::vector<std::string> keys = {"--key", "A0A1A2A3A4A5", "--key", "FFFFFFFFFFFF"};
    for (const char* name : {"a.mfd", "a.bin", "a.eml", "a.json", "p.json"}) {
        std::vector<std::string> args = {"--port", source.pty(), "mf", "dump", "-o", s.path(name)};
        // Both JSON formats use the extension .json, so the name alone cannot ask for proxmark3's.
        if (std::string(name) == "p.json") args.insert(args.end(), {"--format", "proxmark3"});
        args.insert(args.end(), keys.begin(), keys.end());
        const auto d = kq::test::run_kovax(args);
        ASSERT_EQ(d.exit, 0) << name << ": " << d.err;
        struct stat st {};
        ASSERT_EQ(stat(s.path(name).c_str(), &st), 0);
        // The dump holds the card's keys, hence the check that no one but the owner can read it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Both JSON files must restore the same card, so the restores below could not tell whether
    // --format had any effect.
    EXPECT_TRUE(contains(file_text(s.path("p.json")), "\"SectorKeys\""));
    for (const char* name : {"a.mfd", "a.bin", "a.eml", "a.json", "p.json"}) {
        // A new card for each format, so that nothing restored from an earlier file can make a
        // later one pass.
        kq::test::SimProcess target({"--new-card", "1k:0A0B0C0D"});
        ASSERT_TRUE(target.running());
        // Trailers too, so that sector 1 takes its keys; block 0 stays the maker's.
        const auto r = kq::test::run_kovax(
            {"--port", target.pty(), "mf", "restore", s.path(name), "--trailers"});
        EXPECT_EQ(r.exit, 0) << name << ": " << r.err;
        std::vector<std::string> dump = {"--port", target.pty(), "--json", "mf", "dump"};
        // Both keys again: once its trailer is restored, sector 1 of the target no longer opens
        // with the transport key.
        dump.insert(dump.end(), keys.begin(), keys.end());
        const auto back = kq::test::run_kovax(dump);
        EXPECT_EQ(back.exit, 0) << name << ": " << back.err;
        const auto got = parse(Bytes(back.out.begin(), back.out.end()), "back.json");
        if (!got) continue;
        auto want = golden_blocks();
        // Starts at 1 because the restore leaves block 0 as the target card has it.
        for (std::size_t b = 1; b < 64; ++b) EXPECT_EQ(got->blocks[b], want[b]) << name << " " << b;
    }
}

// A 4K card's large sectors (32 to 39, 16 blocks each) land at their physical offsets in a
// raw dump and on their lines of an .eml dump, and both restore onto a fresh 4K card.
TEST(DumpTravel, A4KCardsLargeSectorsDumpAtTheirOffsetsAndRestore) {
    Scratch s;
    kq::test::SimProcess source({"--new-card", "4k:0A0B0C0D"});
    ASSERT_TRUE(source.running());
    // The rows serve twice, as data to write and as what the dumps must hold. Block 255 is just
    // checked, since the fresh card already has that trailer.
    const struct {
        int block;
        std::string hex;
    } writes[] = {
        {128, "000102030405060708090A0B0C0D0E0F"},  // sector 32, its first block
        {254, "F0E0D0C0B0A090807060504030201000"},  // sector 39, its last data block
        {255, "FFFFFFFFFFFFFF078069FFFFFFFFFFFF"},  // sector 39's trailer, not written
    };
    for (const auto& w : writes) {
        if (w.block == 255) continue;
        const auto r = kq::test::run_kovax(
            {"--port", source.pty(), "mf", "write", std::to_string(w.block), w.hex});
        ASSERT_EQ(r.exit, 0) << w.block << ": " << r.err;
    }
    // One run writes both files, each in the format of its extension.
    const auto d = kq::test::run_kovax(
        {"--port", source.pty(), "mf", "dump", "-o", s.path("a.mfd"), "-o", s.path("a.eml")});
    ASSERT_EQ(d.exit, 0) << d.err;
    const Bytes raw = file_bytes(s.path("a.mfd"));
    ASSERT_EQ(raw.size(), 4096u);
    std::vector<std::string> lines;
    std::istringstream eml(file_text(s.path("a.eml")));
    for (std::string line; std::getline(eml, line);) {
        // The expected values are in upper case, and the case of the digits makes no difference in
        // an .eml file.
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 256u);
    for (const auto& w : writes) {
        // A raw dump has no headers or gaps, so block n starts at byte 16n: block 128 at 2048,
        // block 254 at 4064.
        const auto at = raw.begin() + 16 * w.block;
        EXPECT_EQ(Bytes(at, at + 16), from_hex(w.hex)) << "raw block " << w.block;
        EXPECT_EQ(lines[static_cast<std::size_t>(w.block)], w.hex) << "eml block " << w.block;
    }

    for (const char* name : {"a.mfd", "a.eml"}) {
        kq::test::SimProcess target({"--new-card", "4k:0A0B0C0D"});
        ASSERT_TRUE(target.running());
        // Run without --trailers. The comparison below still covers the trailers, because source
        // and target are both fresh cards and start with the same ones.
        const auto r = kq::test::run_kovax({"--port", target.pty(), "mf", "restore", s.path(name)});
        EXPECT_EQ(r.exit, 0) << name << ": " << r.err;
        // The added .mfd makes both read-backs raw dumps, so each can be compared with `raw` byte
        // for byte.
        const std::string back = s.path(std::string("back-") + name + ".mfd");
        const auto b = kq::test::run_kovax({"--port", target.pty(), "mf", "dump", "-o", back});
        ASSERT_EQ(b.exit, 0) << name << ": " << b.err;
        const Bytes got = file_bytes(back);
        ASSERT_EQ(got.size(), 4096u) << name;
        // Block 0 is the maker's; every other byte reads back as it was dumped.
        EXPECT_TRUE(std::equal(got.begin() + 16, got.end(), raw.begin() + 16)) << name;
        // Reads the block by its number as well, so that a mistake shared by dump and restore
        // would not cancel out. writes[1] is the row of block 254.
        const auto read = kq::test::run_kovax({"--port", target.pty(), "mf", "read", "254"});
        EXPECT_EQ(read.out, "254: " + writes[1].hex + "\n") << name << read.err;
    }
}

// A malformed key line is shown as --trace shows key bytes: its hex digits masked.
TEST(KeyFiles, AMalformedLineIsShownMasked) {
    Scratch s;
    std::ofstream(s.path("keys")) << "FFFFFFFFFFFF\n# a comment\nA0A1A2A3A4AG\n";
    const auto r = kq::test::run_kovax({"--sim", "mf", "read", "4", "--keys", s.path("keys")});
    EXPECT_EQ(r.exit, 2);
    // Eleven hex digits become eleven stars and the G stays visible, which shows the user what is
    // wrong without giving the key away.
    EXPECT_TRUE(contains(r.err, s.path("keys") + ":3: a key is 12 hex digits: ***********G\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "A0A1")) << r.err;
    // Here the length is wrong: six digits, shown as six stars.
    const auto bad_arg = kq::test::run_kovax({"--sim", "mf", "read", "4", "--key", "B0B1B2"});
    EXPECT_EQ(bad_arg.exit, 2);
    EXPECT_TRUE(contains(bad_arg.err, "--key: a key is 12 hex digits: ******")) << bad_arg.err;
    EXPECT_FALSE(contains(bad_arg.err, "B0B1")) << bad_arg.err;
}

}  // namespace
