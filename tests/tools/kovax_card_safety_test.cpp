// What kovax does to keep cards and files safe, against kovax-sim on a pseudo-terminal where
// the card keeps its state across runs: restores that change no key they did not mean to and
// write no trailer that could lock a sector, checked writes of standard output and files,
// dump formats that read back what was written and travel to the peers' tools, key files,
// and kovax-sim --save leaving a file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "mifare_dump.h"
#include "run_tool.h"
#include "tool_files.h"
#include "support/sim_process.h"

using namespace kq::test;  // Ran, run_kovax, SimProcess, Scratch and the file helpers

namespace {

using Bytes = std::vector<unsigned char>;

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, Bytes(text.begin(), text.end()));
}

// A simulated reader with one MIFARE card and nothing else in its field.
std::vector<std::string> only_card(const std::string& card) {
    std::vector<std::string> args = {"--iso15693", "none", "--icode",  "none", "--cpu-card",
                                     "none",       "--type-b", "none", "--srix4k", "none",
                                     "--at080",    "none"};
    if (card.rfind("--", 0) == 0) {
        args.push_back(card.substr(0, card.find(' ')));
        args.push_back(card.substr(card.find(' ') + 1));
    } else {
        args.insert(args.end(), {"--new-card", card});
    }
    return args;
}

// kovax with its standard output on a full device.
Ran run_kovax_to_full(const std::vector<std::string>& args) {
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" > /dev/full", KOVAX_PATH};
    sh.insert(sh.end(), args.begin(), args.end());
    return kq::test::run_program("/bin/sh", sh);
}

}  // namespace

// A sector whose key B opens it and whose key A nobody gave: the dump holds the key B that
// opened it and records key A as unknown, and a restore of its trailer is refused unless
// asked for with --force, so that key A is never replaced by the zeros the card showed.
TEST(KovaxCardSafety, RestoreChangesNoKeyItDidNotMeanTo) {
    Scratch s;
    SimProcess sim(only_card("1k:0A0B0C0D"));
    ASSERT_TRUE(sim.running());
    const std::string port = sim.pty();
    // Sector 1: keys A0..A5 and B0..B5, trailer conditions 3 (key B not readable).
    Ran r = run_kovax({"--port", port, "mf", "trailer", "1", "--new-key-a", "A0A1A2A3A4A5",
                       "--new-key-b", "B0B1B2B3B4B5", "--access", "0,0,0,3"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<std::string> keys_b = {"-b", "--key", "B0B1B2B3B4B5", "--key",
                                             "FFFFFFFFFFFF"};
    std::vector<std::string> dump = {"--port", port, "mf", "dump", "-o", s.path("b.json"),
                                     "-o", s.path("b.mfd")};
    dump.insert(dump.end(), keys_b.begin(), keys_b.end());
    r = run_kovax(dump);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string json = read_text(s.path("b.json"));
    // Key A unknown (zeros, as the card shows it); key B the one that opened the sector.
    EXPECT_TRUE(contains(json, "\"000000000000FF078069B0B1B2B3B4B5\"") ||
                std::regex_search(json, std::regex("\"000000000000[0-9A-F]{8}B0B1B2B3B4B5\"")))
        << json;
    EXPECT_TRUE(contains(json, "\"keys_known\": [\"AB\", \"B\", \"AB\"")) << json;

    for (const char* name : {"b.json", "b.mfd"}) {
        std::vector<std::string> restore = {"--port", port, "mf", "restore", s.path(name),
                                            "--trailers"};
        restore.insert(restore.end(), keys_b.begin(), keys_b.end());
        r = run_kovax(restore);
        EXPECT_EQ(r.exit, 1) << name;
        EXPECT_TRUE(contains(r.err, "sector 1: the dump does not know key A")) << name << r.err;
        EXPECT_EQ(r.out, "") << name;
    }
    // Key A still opens sector 1: nothing was written.
    r = run_kovax({"--port", port, "mf", "read", "4", "--key", "A0A1A2A3A4A5"});
    EXPECT_EQ(r.exit, 0) << r.err;

    // With both keys given, the dump knows both, and its trailers restore as they were.
    r = run_kovax({"--port", port, "mf", "dump", "-o", s.path("ab.mfd"), "--key", "A0A1A2A3A4A5",
                   "--key", "B0B1B2B3B4B5", "--key", "FFFFFFFFFFFF"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const Bytes ab = read_bytes(s.path("ab.mfd"));
    ASSERT_EQ(ab.size(), 1024u);
    EXPECT_EQ(Bytes(ab.begin() + 7 * 16, ab.begin() + 7 * 16 + 6), from_hex("A0A1A2A3A4A5"));
    r = run_kovax({"--port", port, "mf", "restore", s.path("ab.mfd"), "--trailers", "--key",
                   "A0A1A2A3A4A5"});
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run_kovax({"--port", port, "mf", "read", "4", "--key", "A0A1A2A3A4A5"});
    EXPECT_EQ(r.exit, 0) << r.err;

    // --force writes the trailer as the dump holds it: the user asked for it.
    std::vector<std::string> forced = {"--port", port, "mf", "restore", s.path("b.json"),
                                       "--trailers", "--force"};
    forced.insert(forced.end(), keys_b.begin(), keys_b.end());
    r = run_kovax(forced);
    EXPECT_EQ(r.exit, 0) << r.err;
    r = run_kovax({"--port", port, "mf", "read", "4", "--key", "000000000000"});
    EXPECT_EQ(r.exit, 0) << r.err;
}

// Every trailer's access bits are checked before the first block is sent, and a sector the
// dump could not read (all zeros in a raw dump) is never written.
TEST(KovaxCardSafety, NoTrailerThatCouldLockASectorIsWritten) {
    Scratch s;
    Bytes card = fresh_card(s);
    ASSERT_EQ(card.size(), 1024u);
    set_block(card, 4, Bytes(16, 0x44));
    Bytes bad = card;
    bad[15 * 16 + 8] = 0x81;  // sector 3: C3 no longer matches its complement
    write_bytes(s.path("bad.mfd"), bad);
    Bytes partial = card;
    std::fill(partial.begin() + 8 * 16, partial.begin() + 12 * 16, 0);  // sector 2 not read
    write_bytes(s.path("partial.mfd"), partial);

    SimProcess sim(only_card("1k:0A0B0C0D"));
    ASSERT_TRUE(sim.running());
    Ran r = run_kovax({"--port", sim.pty(), "mf", "restore", s.path("bad.mfd"), "--trailers"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(contains(r.err, "sector 3: the trailer's access bits FF0781")) << r.err;
    r = run_kovax({"--port", sim.pty(), "mf", "read", "4"});
    EXPECT_EQ(r.out, "  4: 00000000000000000000000000000000\n") << "block 4 was written";

    r = run_kovax(
        {"--port", sim.pty(), "--json", "mf", "restore", s.path("partial.mfd"), "--trailers"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"unread_sectors\":[2]")) << r.out;
    r = run_kovax({"--port", sim.pty(), "mf", "read", "8", "4"});  // sector 2 still opens
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, " 11: 000000000000FF078069FFFFFFFFFFFF")) << r.out;
}

// Standard output that cannot be written is exit 2 with the reason; -o targets are checked
// before the card is read; -o - is standard output.
TEST(KovaxCardSafety, EveryWriteIsChecked) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sim", "mf", "dump"}, {"--sim", "scan"},
          {"--sim", "--json", "info"}, {"--sim", "mf", "dump", "-o", "-", "--format", "eml"}}) {
        const Ran r = run_kovax_to_full(args);
        EXPECT_EQ(r.exit, 2) << args[1];
        EXPECT_TRUE(contains(r.err, "cannot write standard output: No space left on device"))
            << r.err;
    }

    Scratch s;
    SimProcess sim(only_card("1k:0A0B0C0D"));
    ASSERT_TRUE(sim.running());
    for (const std::string& target : {s.path("none/card.mfd"), s.path("")}) {
        const Ran r = run_kovax(
            {"--port", sim.pty(), "mf", "dump", "-o", s.path("fine.mfd"), "-o", target});
        EXPECT_EQ(r.exit, 2) << target;
        EXPECT_TRUE(contains(r.err, "cannot write " + target + ": ")) << r.err;
    }
    SimProcess::LineCounts counts;
    ASSERT_TRUE(sim.line_counts(&counts));
    EXPECT_EQ(counts.total(), 0u) << "the card was read before the targets were checked";
    EXPECT_FALSE(std::ifstream(s.path("fine.mfd")).good());

    const Ran eml =
        run_kovax({"--port", sim.pty(), "mf", "dump", "-o", "-", "-o", s.path("c.mfd"),
                   "--format", "eml"});
    // c.mfd names a raw dump: --format eml contradicts it.
    EXPECT_EQ(eml.exit, 2);
    const Ran out = run_kovax({"--port", sim.pty(), "mf", "dump", "-o", "-", "--format", "eml"});
    EXPECT_EQ(out.exit, 0) << out.err;
    EXPECT_TRUE(std::regex_match(out.out, std::regex("([0-9A-F]{32}\n){64}"))) << out.out;
}

// A --format that a file's name contradicts is refused; restore --format reads the file in
// that format only; every format is held to a whole card's blocks.
TEST(KovaxCardSafety, WhatKovaxWritesItReadsBack) {
    Scratch s;
    Ran r = run_kovax({"--sim", "mf", "dump", "-o", s.path("c.mfd"), "-o", s.path("c.eml"),
                       "--format", "proxmark3"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "--format proxmark3 contradicts the name")) << r.err;
    EXPECT_FALSE(std::ifstream(s.path("c.mfd")).good());
    r = run_kovax({"--sim", "mf", "dump", "-o", s.path("p.json"), "-o", s.path("k.dat"),
                   "--format", "proxmark3"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string proxmark = read_text(s.path("p.json"));
    EXPECT_EQ(read_text(s.path("k.dat")), proxmark);

    SimProcess sim(only_card("1k:0A0B0C0D"));
    ASSERT_TRUE(sim.running());
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* says;
    } cases[] = {
        {{s.path("k.dat"), "--format", "eml"}, 2, "not a eml dump"},
        {{s.path("k.dat"), "--format", "kovax"}, 2, "a proxmark3 dump, not kovax's JSON"},
        {{s.path("p.json"), "--format", "raw"}, 2, "contradicts the name"},
        {{s.path("k.dat"), "--format", "proxmark3"}, 0, "\"blocks_written\":47"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", sim.pty(), "--json", "mf", "restore"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = run_kovax(args);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args[2] << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.says)) << r.out << r.err;
    }

    // A proxmark3 dump with 20 blocks, or with one missing, is no card: refused as a short
    // kovax dump is.
    const std::regex block_20("(\n    \"19\": \"[0-9A-F]{32}\"),[^}]*\n  \\}");
    write_text(s.path("short.json"), std::regex_replace(proxmark, block_20, "$1\n  }"));
    write_text(s.path("gap.json"),
               std::regex_replace(proxmark, std::regex("\n    \"10\": \"[0-9A-F]{32}\","), ""));
    for (const char* name : {"short.json", "gap.json"}) {
        r = run_kovax({"--port", sim.pty(), "mf", "restore", s.path(name)});
        EXPECT_EQ(r.exit, 2) << name;
        EXPECT_TRUE(contains(r.err, "a proxmark3 dump holds blocks 0 to 63 or 0 to 255")) << r.err;
    }
}

// proxmark3 JSON lists every block, .eml takes comment lines, 7-byte serial numbers stay
// whole in scan and in every dump.
TEST(KovaxCardSafety, DumpsTravelToThePeersTools) {
    Scratch s;
    Bytes card = fresh_card(s);
    set_block(card, 11, from_hex("A0A1A2A3A4A5FF078069FFFFFFFFFFFF"));  // sector 2: key A unknown
    write_bytes(s.path("locked.mfd"), card);
    Ran r = run_kovax({"--sim=" + s.path("locked.mfd"), "mf", "dump", "-o", s.path("p.json"),
                       "--format", "proxmark3", "-b"});
    EXPECT_EQ(r.exit, 1);  // sector 2 not read
    const std::string proxmark = read_text(s.path("p.json"));
    const std::regex block_line("\n    \"\\d+\": \"[0-9A-F]{32}\"");
    const std::ptrdiff_t blocks = std::distance(
        std::sregex_iterator(proxmark.begin(), proxmark.end(), block_line), std::sregex_iterator());
    EXPECT_EQ(blocks, 64);
    EXPECT_TRUE(contains(proxmark, "\"8\": \"00000000000000000000000000000000\"")) << proxmark;
    SimProcess target(only_card("1k:0A0B0C0D"));
    r = run_kovax({"--port", target.pty(), "--json", "mf", "restore", s.path("p.json")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"unread_sectors\":[2]")) << r.out;

    r = run_kovax({"--sim", "mf", "dump", "-o", s.path("c.eml")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::string eml = read_text(s.path("c.eml"));
    eml.insert(33, "# block 1 follows\n");
    write_text(s.path("commented.eml"), "# a dump edited by hand\n" + eml);
    r = run_kovax({"--sim=" + s.path("commented.eml"), "mf", "read", "0"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 13), "  0: A1B2C3D4") << r.out;

    SimProcess seven(only_card("1k:04112233445566"));
    ASSERT_TRUE(seven.running());
    r = run_kovax({"--port", seven.pty(), "scan"});
    EXPECT_EQ(r.out, "mifare      serial 04112233445566  type 4400  sak 08\n") << r.err;
    r = run_kovax({"--port", seven.pty(), "mf", "dump", "-o", s.path("7.json"), "-o",
                   s.path("7p.json"), "--format", "proxmark3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(read_text(s.path("7p.json")), "\"UID\": \"04112233445566\""));
    r = run_kovax({"--port", seven.pty(), "--json", "mf", "dump"});
    EXPECT_TRUE(contains(r.out, "\"serial\": \"04112233445566\"")) << r.out;
    // Raw and .eml dumps hold the number in the card's first blocks: read back whole, and a
    // simulated card made from one answers with it.
    r = run_kovax({"--port", seven.pty(), "mf", "dump", "-o", s.path("7.mfd"), "-o",
                   s.path("7.eml")});
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const char* name : {"7.mfd", "7.eml"}) {
        std::string why;
        const Bytes file = read_bytes(s.path(name));
        const auto d = kq::dumps::parse_dump(file, name, &why);
        ASSERT_TRUE(d) << why;
        EXPECT_EQ(d->serial, from_hex("04112233445566")) << name;
    }
    SimProcess from_raw({"--card", s.path("7.mfd")});
    r = run_kovax({"--port", from_raw.pty(), "--json", "mf", "read", "4"});
    EXPECT_TRUE(contains(r.out, "\"serial\":\"04112233445566\"")) << r.out << r.err;
}

// kovax-sim --card FILE --save: a card nothing wrote to leaves its file exactly as it was;
// a card written to is saved in the file's format, line ends and mode.
TEST(KovaxCardSafety, SimulatorSaveKeepsTheFileAsItWas) {
    Scratch s;
    ASSERT_EQ(run_kovax({"--sim", "mf", "dump", "-o", s.path("c.eml")}).exit, 0);
    std::string eml = read_text(s.path("c.eml"));
    std::string crlf = "# kept\r\n";
    for (const char c : eml) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_text(s.path("c.eml"), crlf);
    ASSERT_EQ(chmod(s.path("c.eml").c_str(), 0644), 0);
    ASSERT_EQ(run_kovax({"--sim", "mf", "dump", "-o", s.path("c.json")}).exit, 0);
    const std::string json = read_text(s.path("c.json"));

    for (const char* name : {"c.eml", "c.json"}) {
        {
            SimProcess sim({"--card", s.path(name), "--save"});
            ASSERT_TRUE(sim.running());
            EXPECT_EQ(run_kovax({"--port", sim.pty(), "mf", "read", "4"}).exit, 0);
            EXPECT_EQ(sim.stop(), 0);
        }
        EXPECT_EQ(read_text(s.path(name)), name[2] == 'e' ? crlf : json) << name;
    }
    {
        SimProcess sim({"--card", s.path("c.eml"), "--save"});
        const Ran w = run_kovax({"--port", sim.pty(), "mf", "write", "4",
                                 "00112233445566778899AABBCCDDEEFF"});
        EXPECT_EQ(w.exit, 0) << w.err;
        EXPECT_EQ(sim.stop(), 0);
    }
    const std::string saved = read_text(s.path("c.eml"));
    EXPECT_TRUE(contains(saved, "\r\n00112233445566778899AABBCCDDEEFF\r\n")) << saved;
    EXPECT_FALSE(std::regex_search(saved, std::regex("[^\r]\n"))) << "line ends kept";
    struct stat st {};
    ASSERT_EQ(stat(s.path("c.eml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// --keys takes the proxmark3 client's binary key files (6 bytes a key) and a raw dump as
// nfc-mfclassic does; a malformed file shows nothing of its bytes.
TEST(KovaxCardSafety, BinaryKeyFiles) {
    Scratch s;
    Bytes card = fresh_card(s);
    set_block(card, 11, from_hex("A0A1A2A3A4A5FF078069FFFFFFFFFFFF"));
    write_bytes(s.path("locked.mfd"), card);
    const std::string image = "--sim=" + s.path("locked.mfd");
    write_bytes(s.path("keys.bin"), from_hex("FFFFFFFFFFFFA0A1A2A3A4A5"));
    Bytes dump_keys(1024, 0);
    set_block(dump_keys, 3, from_hex("FFFFFFFFFFFFFF078069FFFFFFFFFFFF"));
    set_block(dump_keys, 11, from_hex("A0A1A2A3A4A5FF078069000102030405"));
    write_bytes(s.path("keys.mfd"), dump_keys);
    for (const char* keys : {"keys.bin", "keys.mfd"}) {
        const Ran r = run_kovax({image, "mf", "dump", "-o", s.path("out.mfd"), "--keys",
                                 s.path(keys)});
        EXPECT_EQ(r.exit, 0) << keys << ": " << r.err;
    }
    write_bytes(s.path("bad.bin"), Bytes{0x1B, '[', '2', 'J', 0xA0, 0xA1, 0xA2});
    const Ran bad = run_kovax({image, "mf", "read", "4", "--keys", s.path("bad.bin")});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_TRUE(contains(bad.err, "neither a text key file nor 6 bytes a key (7 bytes)"))
        << bad.err;
    EXPECT_FALSE(contains(bad.err, "\x1b")) << bad.err;
    write_text(s.path("bad.txt"), "FFFFFFFFFFFF\nA0A1A2\tzz\n");
    const Ran text = run_kovax({image, "mf", "read", "4", "--keys", s.path("bad.txt")});
    EXPECT_TRUE(contains(text.err, "bad.txt:2: a key is 12 hex digits: ******?zz")) << text.err;
}
