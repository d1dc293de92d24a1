// The kovax commands as a user runs them, against the built-in simulated reader (--sim) and
// against kovax-sim on a pseudo-terminal (--port) where the reader must keep its state
// across runs: scan, MIFARE dumps and restores, keys, values, ISO 15693 tags, the reader's
// devices, DES, and the refusals of bad arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "run_tool.h"
#include "tool_files.h"
#include "support/sim_process.h"
#include "support/slot_tags.h"

using namespace kq::test;  // Ran, run_kovax, SimProcess, Scratch and the file helpers

namespace {

using Bytes = std::vector<unsigned char>;

}  // namespace

TEST(KovaxCommands, ScanListsTheCardsOfEveryFamilyInTheField) {
    const Ran r = run_kovax({"--sim", "scan"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              "mifare      serial A1B2C3D4  type 0400  sak 08\n"
              "iso15693    uid E004010144332211  dsfid 00\n"
              "iso15693    uid E004010282726252  dsfid 00\n"
              "iso15693    uid E0040103D7C7B7A7  dsfid 00\n"
              "icode       serial 3C158A2061000100  slot 12\n"
              "iso14443-4  uid C14A039E  ats 0A788070024B512D4350\n"
              "type-b      pupi 78563412\n"
              "srix4k      uid 11223344550C02D0  chip 5A\n"
              "at080       uid A0801234\n");

    // Two MIFARE cards: each is halted once listed, so the walk reaches the second.
    const std::vector<std::string> no_others = {"--iso15693", "none", "--icode",  "none",
                                                "--cpu-card", "none", "--type-b", "none",
                                                "--srix4k",   "none", "--at080",  "none"};
    std::vector<std::string> two_cards = {"--new-card", "1k:01020304", "--new-card", "4k:05060708"};
    two_cards.insert(two_cards.end(), no_others.begin(), no_others.end());
    SimProcess sim(two_cards);
    ASSERT_FALSE(sim.pty().empty());
    const Ran two = run_kovax({"--port", sim.pty(), "--json", "scan"});
    ASSERT_EQ(two.exit, 0) << two.err;
    EXPECT_EQ(two.out,
              R"({"cards":[{"family":"mifare","serial":"01020304","type":"0400","sak":"08"},)"
              R"({"family":"mifare","serial":"05060708","type":"0200","sak":"18"}]})"
              "\n");

    // A CPU card with a longer UID shows all of it, beside a MIFARE card, and only as the
    // CPU card (the type A walk sees it too).
    const std::vector<std::string> only_a = {"--iso15693", "none", "--icode",  "none",
                                             "--type-b",   "none", "--srix4k", "none",
                                             "--at080",    "none"};
    for (const std::string uid : {"04A1B2C3D4E5F6", "0102030405060708090A"}) {
        std::vector<std::string> args = {"--new-card", "1k:01020304", "--cpu-card", uid};
        args.insert(args.end(), only_a.begin(), only_a.end());
        SimProcess cpu(args), cpu_json(args);  // a scan leaves the cards it listed halted
        ASSERT_FALSE(cpu.pty().empty());
        ASSERT_FALSE(cpu_json.pty().empty());
        const Ran text = run_kovax({"--port", cpu.pty(), "scan"});
        EXPECT_EQ(text.exit, 0) << text.err;
        const std::string cpu_line = "iso14443-4  uid " + uid + "  ats 0A788070024B512D4350\n";
        EXPECT_EQ(text.out, "mifare      serial 01020304  type 0400  sak 08\n" + cpu_line);
        const Ran json = run_kovax({"--port", cpu_json.pty(), "--json", "scan"});
        EXPECT_EQ(json.exit, 0) << json.err;
        EXPECT_EQ(json.out,
                  R"({"cards":[{"family":"mifare","serial":"01020304","type":"0400","sak":"08"},)"
                  R"({"family":"iso14443-4","uid":")" +
                      uid + R"(","ats":"0A788070024B512D4350"}]})" + "\n");
    }

    std::vector<std::string> nothing = {"--no-card"};
    nothing.insert(nothing.end(), no_others.begin(), no_others.end());
    SimProcess empty(nothing);
    const Ran none = run_kovax({"--port", empty.pty(), "scan"});
    EXPECT_EQ(none.exit, 0) << none.err;
    EXPECT_EQ(none.out, "no card or tag in the field\n");
}

TEST(KovaxCommands, DumpWritesJsonAndRawThatRestoreWritesBack) {
    Scratch s;
    const Ran dump =
        run_kovax({"--sim", "mf", "dump", "-o", s.path("card.json"), "-o", s.path("card.mfd")});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    EXPECT_EQ(dump.err, "");  // no progress bar when standard error is no terminal
    const Bytes raw = read_bytes(s.path("card.mfd"));
    ASSERT_EQ(raw.size(), 1024u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    // Trailers carry the key that opened the sector (a card never shows key A).
    EXPECT_EQ(Bytes(raw.begin() + 48, raw.begin() + 64),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF}));
    const std::string json = read_text(s.path("card.json"));
    EXPECT_TRUE(contains(json, "\"format\": \"kovax-mifare-dump\"")) << json;
    EXPECT_TRUE(contains(json, "\"serial\": \"A1B2C3D4\"")) << json;
    EXPECT_TRUE(contains(json, "    \"FFFFFFFFFFFFFF078069FFFFFFFFFFFF\",\n")) << json;

    // An edited JSON dump goes back to the card of a kovax-sim that keeps its card in a file.
    std::string edited = json;
    const std::string zero(32, '0');
    const auto block4 = edited.find(zero, edited.find(zero) + 32 * 3);  // blocks 1 and 2 first
    ASSERT_NE(block4, std::string::npos);
    edited.replace(edited.find("\"" + zero + "\"", edited.find("FFFFFFFFFFFFFF078069")) + 1, 32,
                   "00112233445566778899AABBCCDDEEFF");
    std::ofstream(s.path("edited.json")) << edited;
    write_bytes(s.path("target.mfd"), raw);
    {
        SimProcess sim({"--card", s.path("target.mfd"), "--save"});
        ASSERT_FALSE(sim.pty().empty());
        const Ran restore =
            run_kovax({"--port", sim.pty(), "mf", "restore", s.path("edited.json")});
        ASSERT_EQ(restore.exit, 0) << restore.err;
        EXPECT_EQ(restore.out, "serial: A1B2C3D4\nblocks written: 47\n");
        const Ran read = run_kovax({"--port", sim.pty(), "mf", "read", "4"});
        EXPECT_EQ(read.out, "  4: 00112233445566778899AABBCCDDEEFF\n");
        EXPECT_EQ(sim.stop(), 0);
    }
    Bytes want = raw;
    set_block(want, 4,
              {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
               0xEE, 0xFF});
    EXPECT_EQ(read_bytes(s.path("target.mfd")), want);

    // The same dump as the built-in simulator's card.
    const Ran loaded = run_kovax({"--sim=" + s.path("edited.json"), "mf", "read", "4"});
    EXPECT_EQ(loaded.out, "  4: 00112233445566778899AABBCCDDEEFF\n") << loaded.err;
}

TEST(KovaxCommands, KeysFromTheCommandLineAndKeyFiles) {
    Scratch s;
    Bytes card = fresh_card(s);
    ASSERT_EQ(card.size(), 1024u);
    // Sector 2 gets key A A0..A5 (key B stays FF..FF and is readable under these conditions).
    set_block(card, 11,
              {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF});
    set_block(card, 9, Bytes(16, 0x99));
    write_bytes(s.path("locked.mfd"), card);
    const std::string image = "--sim=" + s.path("locked.mfd");

    // The transport key alone leaves sector 2 out: exit 1, the sector named, nulls in JSON.
    const Ran partial = run_kovax({image, "mf", "dump", "-o", s.path("partial.json")});
    EXPECT_EQ(partial.exit, 1);
    EXPECT_TRUE(contains(partial.err, "sectors 2 ")) << partial.err;
    const std::string json = read_text(s.path("partial.json"));
    EXPECT_TRUE(contains(json, "    null,\n    null,\n    null,\n    null,\n")) << json;

    std::ofstream(s.path("keys.txt"))
        << "# keys to try\n\nFFFFFFFFFFFF\n  a0a1a2a3a4a5  # sector 2\n";
    const Ran all =
        run_kovax({image, "mf", "dump", "--keys", s.path("keys.txt"), "-o", s.path("all.mfd")});
    EXPECT_EQ(all.exit, 0) << all.err;
    EXPECT_EQ(read_bytes(s.path("all.mfd")), card);  // the dump's trailer holds the key

    const Ran read = run_kovax({image, "mf", "read", "9", "--key", "A0A1A2A3A4A5"});
    EXPECT_EQ(read.out, "  9: 99999999999999999999999999999999\n") << read.err;
    // Key B opens the sector, but where it is readable the card refuses it the data blocks.
    const Ran by_b = run_kovax({image, "mf", "read", "9", "-b"});
    EXPECT_EQ(by_b.exit, 1);
    EXPECT_TRUE(contains(by_b.err, "rf_read: 0x07")) << by_b.err;
    const Ran refused = run_kovax({image, "mf", "read", "9"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_TRUE(contains(refused.err, "sector 2: no key of the 1 given opened it (0x04"))
        << refused.err;

    // A dump restores onto a card with other keys when the dump's trailer names them.
    write_bytes(s.path("target.mfd"), card);
    SimProcess sim({"--card", s.path("target.mfd")});
    const Ran restore = run_kovax({"--port", sim.pty(), "mf", "restore", s.path("all.mfd")});
    EXPECT_EQ(restore.exit, 0) << restore.err;
}

TEST(KovaxCommands, ValuesAndTrailers) {
    SimProcess sim;
    ASSERT_FALSE(sim.pty().empty());
    const auto mf = [&sim](std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim.pty(), "mf"});
        return run_kovax(args);
    };
    EXPECT_EQ(mf({"value", "5", "init", "100"}).out, "block: 5\nvalue: 100\n");
    EXPECT_EQ(mf({"value", "5", "inc", "23"}).out, "block: 5\nvalue: 123\n");
    EXPECT_EQ(mf({"value", "5", "dec", "3"}).out, "block: 5\nvalue: 120\n");
    EXPECT_EQ(mf({"value", "5", "get"}).out, "block: 5\nvalue: 120\n");
    const Ran over = mf({"value", "5", "dec", "121"});
    EXPECT_EQ(over.exit, 1);
    EXPECT_TRUE(contains(over.err, "KQ_E_DECREMENT")) << over.err;

    ASSERT_EQ(
        mf({"trailer", "1", "--new-key-a", "A0A1A2A3A4A5", "--new-key-b", "B0B1B2B3B4B5"}).exit, 0);
    EXPECT_EQ(mf({"read", "5"}).exit, 1);  // the transport key no longer opens sector 1
    const Ran read = mf({"read", "7", "--key", "A0A1A2A3A4A5"});
    EXPECT_EQ(read.out, "  7: 000000000000FF078069B0B1B2B3B4B5\n") << read.err;
}

TEST(KovaxCommands, Iso15693TagsKeepTheirBlocksAcrossRuns) {
    SimProcess sim;
    ASSERT_FALSE(sim.pty().empty());
    const std::string uid = "52627282020104E0";
    const Ran inv = run_kovax({"--port", sim.pty(), "15693", "inventory"});
    EXPECT_EQ(inv.out,
              "E004010144332211  dsfid 00\nE004010282726252  dsfid 00\n"
              "E0040103D7C7B7A7  dsfid 00\n");
    ASSERT_EQ(run_kovax({"--port", sim.pty(), "15693", "write", uid, "7", "C0FFEE15"}).exit, 0);
    const Ran read = run_kovax({"--port", sim.pty(), "--json", "15693", "read", uid, "6", "2"});
    EXPECT_EQ(read.out, R"({"uid":"52627282020104E0","blocks":[{"block":6,"data":"00000000"},)"
                        R"({"block":7,"data":"C0FFEE15"}]})"
                        "\n");
    // The other tags were not touched.
    const Ran other = run_kovax({"--port", sim.pty(), "15693", "read", "11223344010104E0", "7"});
    EXPECT_EQ(other.out, "  7: 00000000\n");
    // A UID in the order inventory prints it names the same tag.
    const Ran msb = run_kovax({"--port", sim.pty(), "15693", "read", "E004010282726252", "7"});
    EXPECT_EQ(msb.out, "  7: C0FFEE15\n") << msb.err;
}

TEST(KovaxCommands, TheReadersDevices) {
    // What the simulated reader shows goes to standard error, marked "sim:".
    struct Case {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"beep", "50"}, "sim: beep: 50 ms\n"},
        {{"display", "12.34"}, "sim: display: 12.34\n"},
        {{"display", "7"}, "sim: display: 7\n"},
        {{"lcd", "line", "2", "HELLO", "3"}, "sim: lcd 2:    HELLO"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran r = run_kovax(args);
        EXPECT_EQ(r.exit, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.shown)) << c.args[0] << ": " << r.err;
    }

    SimProcess sim;
    ASSERT_FALSE(sim.pty().empty());
    const auto run = [&sim](std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim.pty()});
        return run_kovax(args);
    };
    ASSERT_EQ(run({"eeprom", "write", "0x10", "DEADBEEF"}).exit, 0);
    EXPECT_EQ(run({"eeprom", "read", "15", "6"}).out, "offset: 15\ndata: 00DEADBEEF00\n");
    ASSERT_EQ(run({"time", "set", "2031-07-04 09:08:07"}).exit, 0);
    EXPECT_TRUE(
        std::regex_match(run({"time", "get"}).out, std::regex("time: 2031-07-04 09:08:0[789]\n")));
}

TEST(KovaxCommands, ApdusToTheCpuCardAndTheSam) {
    // Select the application, then its file 0015, then read 18 bytes: one session.
    const std::vector<std::string> apdus = {"00A4040C09A00000000386980701", "00A4000C020015",
                                            "00B0000012"};
    const std::string want =
        "answer: 9000  sw: 9000\nanswer: 9000  sw: 9000\n"
        "answer: 48454C4C4F2046524F4D20454620303031359000  sw: 9000\n";  // "HELLO FROM EF 0015"
    std::vector<std::string> cpu = {"--sim", "apdu"};
    cpu.insert(cpu.end(), apdus.begin(), apdus.end());
    const Ran r = run_kovax(cpu);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, want);
    std::vector<std::string> sam = {"--sim", "sam", "apdu"};
    sam.insert(sam.end(), apdus.begin(), apdus.end());
    const Ran s = run_kovax(sam);
    EXPECT_EQ(s.exit, 0) << s.err;
    EXPECT_EQ(s.out, want);

    const Ran json = run_kovax({"--sim", "--json", "apdu", "00A4000C020099"});
    EXPECT_EQ(json.out, R"({"answers":[{"answer":"6A82","sw":"6A82"}]})"
                        "\n");  // no such file: the card's own status word, exit 0
    const Ran empty = run_kovax({"--sim", "sam", "apdu", "--slot", "1", "00A4000C020015"});
    EXPECT_EQ(empty.exit, 1);  // no card in slot 1
    EXPECT_TRUE(contains(empty.err, "rf_sam_sel_rst: 0x02")) << empty.err;
    SimProcess arm({"--sam-map", "arm"});
    const Ran by_arm = run_kovax({"--port", arm.pty(), "sam", "apdu", "--arm", apdus[0]});
    EXPECT_EQ(by_arm.out, "answer: 9000  sw: 9000\n") << by_arm.err;
}

TEST(KovaxCommands, DesOnTheHostAndInTheReader) {
    // The classic worked example of DES: key 133457799BBCDFF1, block 0123456789ABCDEF.
    const Ran enc = run_kovax({"des", "encrypt", "--key", "133457799BBCDFF1", "0123456789ABCDEF"},
                              {"KOVAX_QJ_COM1=/nonexistent/port"});
    EXPECT_EQ(enc.exit, 0) << enc.err;  // no reader is needed
    EXPECT_EQ(enc.out, "data: 85E813540F0AB405\n");
    const Ran dec =
        run_kovax({"--json", "des", "decrypt", "--key", "133457799BBCDFF1", "85E813540F0AB405"});
    EXPECT_EQ(dec.out, "{\"data\":\"0123456789ABCDEF\"}\n");
    const Ran reader = run_kovax({"--sim", "des", "encrypt", "--reader", "0123456789ABCDEF"});
    EXPECT_EQ(reader.exit, 0) << reader.err;
    EXPECT_TRUE(std::regex_match(reader.out, std::regex("data: [0-9A-F]{16}\n"))) << reader.out;
}

// Bad arguments are refused before the reader is reached: exit 2, nothing on standard
// output, and (with --trace) no frame on the line.
TEST(KovaxCommands, BadArgumentsExitTwoAndSendNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"mf"},
        {"mf", "format"},
        {"mf", "read"},
        {"mf", "read", "4", "--key", "FFFF"},
        {"mf", "read", "4", "--keys", "/nonexistent/keys"},
        {"mf", "write", "7", "00000000000000000000000000000000"},  // a trailer
        {"mf", "write", "4", "0011"},
        {"mf", "value", "4", "inc"},
        {"mf", "value", "3", "get"},
        {"mf", "trailer", "1", "--new-key-a", "A0A1A2A3A4A5"},
        {"mf", "trailer", "1", "--new-key-a", "A0A1A2A3A4A5", "--new-key-b", "B0B1B2B3B4B5",
         "--access", "0,0,8,1"},
        {"mf", "restore", "/nonexistent/card.json"},
        {"mf", "dump", "--bogus"},
        {"15693", "read", "0102030405060708", "0"},
        {"15693", "write", "11223344010104E0", "1", "0011"},
        {"15693", "read", "11223344010104E0", "0", "63"},
        {"eeprom", "read", "290", "20"},
        {"eeprom", "read", "0", "0"},
        {"eeprom", "write", "383", "0102"},
        {"time", "set", "2026"},
        {"lcd", "line", "3", "X"},
        {"lcd", "line", "1", "SEVENTEEN CHARSXX"},
        {"display", "-7"},  // the simulated KOVA reader shows four digits only
        {"beep", "70000"},
        {"des", "encrypt", "0011"},
        {"des", "encrypt", "--key", "0011", "0011"},
        {"scan", "x"},
        {"apdu", "00A4"},
        {"apdu", "00A4000C020015", "zz"},
        {"sam", "apdu", "--slot", "4", "00A4000C020015"},
        {"sam", "reset"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--sim", "--trace"};
        args.insert(args.end(), c.begin(), c.end());
        const Ran r = run_kovax(args);
        std::string what;
        for (const auto& a : c) what += a + " ";
        EXPECT_EQ(r.exit, 2) << what << r.err;
        EXPECT_EQ(r.out, "") << what;
        // The open's status queries are all the frames there may be.
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("trace: > ", 0) == 0) {
                EXPECT_TRUE(contains(line, "rf_get_status")) << what << line;
            }
    }
    // A restore from a file that is no dump.
    Scratch s;
    std::ofstream(s.path("not.json")) << "{\"format\": \"something else\"}";
    const Ran r = run_kovax({"--sim", "mf", "restore", s.path("not.json")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "not a kovax MIFARE dump")) << r.err;
}

namespace {

// Runs kovax with its standard error on a pseudo-terminal (as in a person's shell) and its
// standard output to a pipe; returns what the terminal received.
std::string run_with_terminal_stderr(const std::vector<std::string>& args, int* exit_code,
                                     bool stdout_too = false) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int s = open(slave.c_str(), O_RDWR);
        const int null = open("/dev/null", O_WRONLY);
        dup2(s, 2);
        dup2(stdout_too ? s : null, 1);
        std::vector<char*> argv{const_cast<char*>(KOVAX_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has closed its side
        seen.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return seen;
}

}  // namespace

TEST(KovaxCommands, ProgressBarOnATerminalWhileDumpAndRestoreRun) {
    Scratch s;
    int exit_code = -1;
    const std::string dump =
        run_with_terminal_stderr({"--sim", "mf", "dump", "-o", s.path("card.json")}, &exit_code);
    EXPECT_EQ(exit_code, 0) << dump;
    EXPECT_TRUE(contains(dump, "\rdump [")) << dump;
    EXPECT_TRUE(contains(dump, "] 8/16 sectors")) << dump;
    EXPECT_TRUE(contains(dump, "[##############################] 16/16 sectors")) << dump;
    EXPECT_EQ(dump.back(), '\r');  // the bar is wiped at the end
    const std::string restore =
        run_with_terminal_stderr({"--sim", "mf", "restore", s.path("card.json")}, &exit_code);
    EXPECT_EQ(exit_code, 0) << restore;
    EXPECT_TRUE(contains(restore, "\rrestore [")) << restore;
    // On one terminal with the output: the bar is wiped before the summary is printed.
    const std::string both = run_with_terminal_stderr(
        {"--sim", "mf", "restore", s.path("card.json")}, &exit_code, true);
    const auto wiped = both.rfind("\r" + std::string(60, ' ') + "\r");
    const auto summary = both.find("serial: A1B2C3D4");
    ASSERT_NE(wiped, std::string::npos) << both;
    ASSERT_NE(summary, std::string::npos) << both;
    EXPECT_LT(wiped, summary) << both;
    // The dump holds the card's keys: only its owner may read it.
    struct stat st {};
    ASSERT_EQ(stat(s.path("card.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Fourteen tags in the sixteen slots of one inventory (a 170-byte reply), one line each.
TEST(KovaxCommands, FourteenTagsInOneInventory) {
    std::string expected;
    for (int slot = 0; slot < 14; ++slot)
        expected += kq::test::slot_tag_shown(slot) + "  dsfid 00\n";
    SimProcess sim({"--iso15693", kq::test::slot_tag_list(14)});
    ASSERT_FALSE(sim.pty().empty());
    const Ran inv = run_kovax({"--port", sim.pty(), "15693", "inventory"});
    EXPECT_EQ(inv.exit, 0) << inv.err;
    EXPECT_EQ(inv.out, expected);
}
