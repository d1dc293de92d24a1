// The kovax binary as a user runs it: output, errors, exit codes, --sim, --port and --trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "pty_server.h"
#include "reader.h"
#include "run_tool.h"
#include "support/sim_process.h"
#include "tool_files.h"

using kq::test::contains;
using kq::test::Ran;
using kq::test::run_kovax;

namespace {

// No reader anywhere: COM1 names a device that does not exist.
const std::vector<std::string> kNoReader = {"KOVAX_QJ_COM1=/nonexistent/kovax-port"};

// A reader on a pseudo-terminal in this process, whose firmware a test can change.
class ScriptedReader {
  public:
    // The members are built in the order they are declared, so reader_ exists before server_ is
    // handed it, and stop_ is already false when the thread starts to read it.
    ScriptedReader() : server_(reader_) {
        // The result is stored before the thread starts, so opened() reads a value that no longer
        // changes. A constructor cannot use the ASSERT_ macros, so the test has to check opened()
        // itself before it uses path().
        opened_ = server_.open();
        thread_ = std::thread([this] { server_.serve(stop_); });
    }
    // Joining here, before any member is destroyed, keeps server_ and reader_ alive for as long as
    // the thread uses them. The flag has to be set first, because the join waits for serve() to
    // return, and a std::thread destroyed while still joinable would terminate the test program.
    ~ScriptedReader() {
        stop_.store(true);
        thread_.join();
    }
    // The serving thread works with this same object and there is no lock here. The tests in this
    // file change it before they start kovax, or from inside a handler while a command is being
    // answered.
    kq::sim::Reader& reader() { return reader_; }
    const std::string& path() const { return server_.path(); }
    bool opened() const { return opened_; }

  private:
    kq::sim::Reader reader_;
    kq::sim::PtyServer server_;
    // Atomic because the test's thread writes it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    bool opened_ = false;
    std::thread thread_;
};

}  // namespace

TEST(Kovax, SimInfoPrintsVersionStatusAndLink) {
    const Ran r = run_kovax({"--sim", "info"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The line break at the end of each expected text pins the end of the value, so a longer
    // version or status would fail, while the order of the lines stays free.
    EXPECT_TRUE(contains(r.out, "library: KOVAX#DRV-QJV1.0.0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "status: KOVA-QJ SIM V1.0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "link: simulated\n")) << r.out;
}

TEST(Kovax, JsonIsOneObjectOnStandardOutput) {
    const Ran r = run_kovax({"--sim", "--json"});  // no command: info
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::regex object(
        R"(\{"library":"KOVAX#DRV-QJV1\.0\.0","status":"KOVA-QJ SIM V1\.0","link":"simulated","port":"/dev/[^"]+"\}\n)");
    // regex_match has to cover the whole output, so a second object, a banner or a missing line
    // end fails. Only the port may vary, since a pseudo-terminal gets its name at run time.
    EXPECT_TRUE(std::regex_match(r.out, object)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Kovax, WithoutAReaderExitsThreeAndSaysHowToNameThePort) {
    // With no command kovax runs info, so the empty list and the explicit command have to fail in
    // the same way.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"info"}}) {
        const Ran r = run_kovax(args, kNoReader);
        EXPECT_EQ(r.exit, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "-32 KQ_E_OPEN")) << r.err;
        EXPECT_TRUE(contains(r.err, "--port PATH")) << r.err;
        EXPECT_TRUE(contains(r.err, "KOVAX_QJ_COM1")) << r.err;
    }
}

TEST(Kovax, PortNamesTheSerialReader) {
    // The status text is one that the built-in simulator does not give, so finding it in the
    // output proves that the answer came over this port.
    kq::test::SimProcess sim({"--status", "KOVA-ON-A-PORT"});
    ASSERT_FALSE(sim.pty().empty());
    // COM1 points elsewhere: --port alone decides where the reader is.
    const Ran r = run_kovax({"--port", sim.pty(), "info"}, kNoReader);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "status: KOVA-ON-A-PORT\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "link: serial\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "port: " + sim.pty() + "\n")) << r.out;
}

TEST(Kovax, PortWithNothingOnItExitsThree) {
    // A pseudo-terminal that nobody answers on, and a path that does not exist.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end of a pseudo-terminal can be opened only after grantpt and unlockpt. Without
    // them the first case would fail on opening the path and not on the silence behind it.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname may return a static buffer, so its text is copied into a string at once.
    for (const std::string& port :
         {std::string(ptsname(master)), std::string("/nonexistent/tty")}) {
        const Ran r = run_kovax({"--port", port, "info"});
        EXPECT_EQ(r.exit, 3) << port;
        EXPECT_TRUE(contains(r.err, port)) << r.err;
        EXPECT_TRUE(contains(r.err, "KQ_E_OPEN")) << r.err;
    }
    // The master stays open until both runs are over. Closing it earlier would hang up the
    // terminal, and the first case would no longer be a port that opens but never answers.
    close(master);
}

// The two cases tell apart a reader that answers with an error status, which is exit 1, from a
// link that gives no answer, which is exit 4.
TEST(Kovax, ReaderThatRefusesOrFallsSilentGivesExitOneOrFour) {
    struct Case {
        const char* what;
        bool silent;  // else the reader refuses with status 0x21
        int exit;
        const char* message;
    } cases[] = {
        {"refused", false, 1, "rf_get_status: 0x21 reader status"},
        {"silent", true, 4, "rf_get_status: -17 KQ_E_TIMEOUT"},
    };
    for (const Case& c : cases) {
        // Each case gets its own reader, so the silent fault and the handler of one case cannot
        // reach the next.
        ScriptedReader sr;
        ASSERT_TRUE(sr.opened());
        // The open asks for the status twice; the third query is info's own.
        int queries = 0;
        sr.reader().on(0x4F, [&queries, &c](kq::sim::Reader& r, std::span<const uint8_t>) {
            // Queries 1 and 2 succeed so that the port opens. A failure there would be reported as
            // KQ_E_OPEN with exit 3, and the test would not reach info's own query.
            if (++queries < 3) return kq::sim::ok({'K', 'O', 'V', 'A'});
            // The handler still has to return a reply after this. With the fault set that reply
            // must not arrive, so the run is expected to end in the timeout and not with 0x21.
            if (c.silent) r.faults.silent = true;
            return kq::sim::fail(0x21);
        });
        const Ran r = run_kovax({"--port", sr.path(), "info"});
        EXPECT_EQ(r.exit, c.exit) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST(Kovax, UsageErrorsExitTwoWithNothingOnStandardOutput) {
    const std::vector<std::vector<std::string>> cases = {
        {"no-such-command"},          {"--no-such-option"},        {"--sim", "--port", "/dev/null"},
        {"--show-keys", "info"},      {"--sim", "info", "x"},      {"--port"},
        {"--sim=/nonexistent/image"}, {"help", "no-such-command"},
        // Checked before the reader is opened: a usage error even with no reader at all.
        {"lcd", "line", "3", "X"},    {"time", "set", "2026"},     {"eeprom", "read", "0", "0"},
    };
    for (const auto& args : cases) {
        // The environment names a reader that cannot be opened. Had kovax tried to open it before
        // checking the arguments, the exit code would be 3 and not 2.
        const Ran r = run_kovax(args, kNoReader);
        EXPECT_EQ(r.exit, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(contains(r.err, "kovax: ")) << args[0];
    }
}

TEST(Kovax, HelpForTheToolAndEachCommand) {
    const Ran tool = run_kovax({"--help"});
    ASSERT_EQ(tool.exit, 0);
    for (const char* part : {"--port PATH", "--sim", "--json", "--trace", "--show-keys",
                             "--version", "exit codes", "info", "codes"})
        EXPECT_TRUE(contains(tool.out, part)) << part;
    // Both spellings have to lead to the same usage text.
    for (const auto& args :
         {std::vector<std::string>{"info", "--help"}, std::vector<std::string>{"help", "info"}}) {
        const Ran cmd = run_kovax(args);
        EXPECT_EQ(cmd.exit, 0);
        EXPECT_TRUE(contains(cmd.out, "usage: kovax [options] info")) << cmd.out;
    }
    const Ran version = run_kovax({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_TRUE(contains(version.out, "KOVAX#DRV-QJV1.0.0")) << version.out;
}

TEST(Kovax, TraceShowsEveryFrameOnStandardError) {
    const Ran r = run_kovax({"--sim", "--trace", "info"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Two status queries of the open, then info's own; the data stay on standard output.
    const std::string command = "trace: > 4F rf_get_status [0]\n";
    // The 16 bytes are the ASCII codes of KOVA-QJ SIM V1.0, the status that info prints for the
    // simulator.
    const std::string reply =
        "trace: < 0 ok [16] 4B 4F 56 41 2D 51 4A 20 53 49 4D 20 56 31 2E 30\n";
    // The comparison is with the whole of standard error, so an extra query, a repeated frame or
    // any other message fails the test. A change in how many status queries the open makes has to
    // be followed here.
    EXPECT_EQ(r.err, command + reply + command + reply + command + reply);
    EXPECT_FALSE(contains(r.out, "trace:"));
}

// Every status code of the public header has its row in `kovax codes` and in the documented
// table, so that no code reaches a user without a name.
TEST(Kovax, EveryCodeOfTheHeaderIsNamedByTheToolAndTheDocs) {
    std::ifstream header(KQ_HEADER_PATH);
    std::stringstream text;
    text << header.rdbuf();
    const std::string h = text.str();
    // For a line such as "#define KQ_E_OPEN (-32)" the groups are KQ_E_OPEN and -32. The single
    // spaces and the parentheses are part of the pattern, so a code defined in another form is not
    // checked.
    const std::regex define(R"(#define (KQ_E_[A-Z0-9_]+) \((-[0-9]+)\))");
    std::set<std::pair<std::string, std::string>> codes;
    for (auto it = std::sregex_iterator(h.begin(), h.end(), define); it != std::sregex_iterator();
         ++it)
        codes.insert({(*it)[1], (*it)[2]});
    // Guards against passing on nothing: if the header could not be read or its style changed, the
    // set would be empty and the loop below would check no code.
    ASSERT_GT(codes.size(), 20u);

    const Ran r = run_kovax({"codes"});
    ASSERT_EQ(r.exit, 0);
    std::ifstream doc(KQ_DOCS_DIR "/status-codes.md");
    std::stringstream dtext;
    dtext << doc.rdbuf();
    const std::string d = dtext.str();
    for (const auto& [name, code] : codes) {
        // The white space required on both sides of the number keeps a short code from matching
        // inside a longer one, as -3 would inside -32.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\\s" + code + "\\s+" + name + "\\s")))
            << name;
        EXPECT_TRUE(contains(d, "| " + code + " | `" + name + "` |")) << name;
    }
}

namespace {

// Whether `out` is exactly one JSON object, as `python3 -m json.tool` reads it.
bool one_json_object(const std::string& out, std::string* why) {
    // mkstemp writes the final name into this array, so it has to be a writable buffer and not a
    // pointer to a literal.
    char name[] = "/tmp/kovax-json-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    // A short write is remembered, not returned at once, so that the file is still closed and
    // removed below.
    const bool written = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    close(fd);
    const Ran r = kq::test::run_program("/usr/bin/python3", {"-m", "json.tool", name});
    unlink(name);
    *why = r.err;
    // json.tool also accepts arrays, plain numbers and objects spread over several lines, so the
    // shape is checked here: it starts with a brace, and its only line break is the last
    // character. The test for empty output comes before out[0] and out.back(), which need at least
    // one character.
    return written && r.exit == 0 && !out.empty() && out[0] == '{' && out.back() == '\n' &&
           out.find('\n') == out.size() - 1;
}

}  // namespace

// Every command with --json prints exactly one JSON object on standard output: on success
// (also where the command prints nothing without --json) and on each kind of failure.
TEST(Kovax, EveryCommandWithJsonPrintsOneObject) {
    char dir[] = "/tmp/kovax-json-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // The directory has to exist before these run, and the dump with -o leaves card.eml in it for
    // the restore after the loop.
    const std::vector<std::vector<std::string>> successes = {
        {"info"},
        {"devices"},
        {"scan"},
        {"beep"},
        {"display", "1234"},
        {"lcd", "on"},
        {"lcd", "line", "1", "HELLO"},
        {"lcd", "clear"},
        {"lcd", "off"},
        {"time", "get"},
        {"time", "set", "20260101120000"},
        {"eeprom", "read", "0", "16"},
        {"eeprom", "write", "0", "00"},
        {"mf", "read", "4"},
        {"mf", "write", "4", "00112233445566778899AABBCCDDEEFF"},
        {"mf", "value", "5", "init", "10"},
        {"mf", "trailer", "1", "--new-key-a", "FFFFFFFFFFFF", "--new-key-b", "FFFFFFFFFFFF"},
        {"mf", "dump"},
        {"mf", "dump", "--format", "proxmark3"},
        {"mf", "dump", "-o", d + "/card.json", "-o", d + "/card.eml"},
        {"15693", "inventory"},
        {"15693", "read", "11223344010104E0", "0"},
        {"15693", "write", "11223344010104E0", "0", "01020304"},
        {"apdu", "0084000008"},
        {"sam", "apdu", "0084000008"},
        {"des", "encrypt", "--key", "0011223344556677", "0011223344556677"},
        {"des", "encrypt", "--reader", "0011223344556677"},
        {"codes"},
        {"--version"},
        {"--help"},
        {"help", "mf"},
    };
    // A copy, because the global options are inserted in front. The label is built before that, so
    // a failure message shows the command alone.
    for (auto args : successes) {
        std::string what;
        for (const auto& a : args) what += a + " ";
        args.insert(args.begin(), {"--sim", "--json"});
        const Ran r = run_kovax(args);
        std::string why;
        EXPECT_EQ(r.exit, 0) << what << r.err;
        EXPECT_TRUE(one_json_object(r.out, &why)) << what << r.out << why;
    }
    const Ran restored = run_kovax({"--sim", "--json", "mf", "restore", d + "/card.eml"});
    // A 1K card has 64 blocks. Without --trailers the 16 sector trailers are left out, and so is
    // block 0, which holds the serial number: 64 - 16 - 1 = 47.
    EXPECT_EQ(restored.out, "{\"serial\":\"A1B2C3D4\",\"blocks_written\":47}\n") << restored.err;
    // beep has no data to report, so this pins the object that stands in for empty output.
    const Ran silent = run_kovax({"--sim", "--json", "beep"});
    EXPECT_EQ(silent.out, "{\"ok\":true}\n");

    // Each kind of failure: {"error": {code, name, message, device}, "exit"}.
    ScriptedReader sr;
    ASSERT_TRUE(sr.opened());
    int queries = 0;
    // Only the row that names sr.path() reaches this handler. It answers the open and then goes
    // silent, which gives that row its timeout.
    sr.reader().on(0x4F, [&queries](kq::sim::Reader& r, std::span<const uint8_t>) {
        if (++queries == 3) r.faults.silent = true;  // info's own query, after the open's two
        return kq::sim::ok({'K', 'O', 'V', 'A'});
    });
    // Every reply after the open's two fails its checks (this row runs once: one sim).
    kq::test::SimProcess damaged({"--damage-checks", "-1", "--after-commands", "2"});
    ASSERT_TRUE(damaged.running());
    // The error text is only the start of the expected output, so the rows need not repeat whole
    // messages. An empty env leaves the environment without additions.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exit;
        std::string error;  // how the object starts
    } failures[] = {
        {{"--sim", "mf", "write", "7", "00000000000000000000000000000000"}, {}, 2,
         "{\"error\":{\"code\":null,\"name\":null,\"message\":\"mf write: block 7 is a sector "
         "trailer"},
        {{"no-such-command"}, {}, 2, "{\"error\":{\"code\":null,\"name\":null,"},
        {{"--sim", "mf", "restore", d}, {}, 2,
         "{\"error\":{\"code\":null,\"name\":null,\"message\":\"cannot read " + d +
             ": Is a directory\""},
        {{"info"}, kNoReader, 3, "{\"error\":{\"code\":-32,\"name\":\"KQ_E_OPEN\","},
        {{"--port", "/nonexistent/tty", "info"}, {}, 3,
         "{\"error\":{\"code\":-32,\"name\":\"KQ_E_OPEN\",\"message\":\"cannot open port "
         "/nonexistent/tty: no such device"},
        {{"--sim", "mf", "read", "4", "--key", "000000000000"}, {}, 1,
         "{\"error\":{\"code\":null,\"name\":null,\"message\":\"sector 1: no key"},
        {{"--sim", "mf", "dump", "--key", "000000000000"}, {}, 1,
         "{\"format\": \"kovax-mifare-dump\","},  // the dump is the object; the failure on stderr
        {{"--port", sr.path(), "info"}, {}, 4,
         "{\"error\":{\"code\":-17,\"name\":\"KQ_E_TIMEOUT\",\"message\":\"rf_get_status: -17"},

        {{"--port", damaged.pty(), "beep"}, {}, 4,
         "{\"error\":{\"code\":-16,\"name\":\"KQ_E_CHECK\",\"message\":\"rf_beep: replies damaged: wrong baud rate or noise? -16"},
    };
    for (auto f : failures) {
        std::string what;
        for (const auto& a : f.args) what += a + " ";
        f.args.insert(f.args.begin(), "--json");
        // All rows share one scripted reader, so the count and the fault are put back before each
        // run. Otherwise a second row using it would find it silent during the open and get exit
        // 3.
        queries = 0;
        sr.reader().faults.silent = false;
        const Ran r = run_kovax(f.args, f.env);
        std::string why;
        EXPECT_EQ(r.exit, f.exit) << what << r.err;
        const std::string& out = r.out;
        EXPECT_TRUE(one_json_object(out, &why)) << what << r.out << why;
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(out.rfind(f.error, 0), 0u) << what << out;
        // The failed dump prints the dump itself as its one object, which carries no exit field.
        // The other rows must end with the exit code placed after the closed error object, and it
        // has to equal the code of the process.
        if (f.error.rfind("{\"error\"", 0) == 0) {
            EXPECT_TRUE(contains(out, "},\"exit\":" + std::to_string(f.exit) + "}\n")) << out;
        }
        // With --json the failure is still told on standard error as well.
        EXPECT_FALSE(r.err.empty()) << what;
    }
    std::filesystem::remove_all(d);
}

// A family that stops answering, or whose replies keep failing their checks, ends the scan
// with the link failure, not an empty field.
TEST(Kovax, ScanEndsWithTheLinkFailureWhenAFamilyDoesNotAnswer) {
    // The faults are lambdas without captures, so they convert to plain function pointers.
    const struct {
        const char* what;
        void (*fault)(kq::sim::Reader&);
        const char* status;
    } cases[] = {
        {"silent", [](kq::sim::Reader& r) { r.faults.silent = true; },
         "rf_request: -17 KQ_E_TIMEOUT"},
        {"damaged", [](kq::sim::Reader& r) { r.faults.damage_checks = -1; },
         "rf_request: replies damaged: wrong baud rate or noise? -16 KQ_E_CHECK"},
    };
    for (const auto& c : cases) {
        ScriptedReader sr;
        ASSERT_TRUE(sr.opened());
        // The fault is set only once the scan's request arrives, so the status queries of the open
        // are answered normally. Set before the run, it would make the open fail with exit 3.
        sr.reader().on(0x41, [&c](kq::sim::Reader& r, std::span<const uint8_t>) {
            c.fault(r);  // the MIFARE request, the scan's first command
            // This status should not show in the result: the expected messages name the timeout or
            // the damaged replies, so the link failure has to win over what the reply says.
            return kq::sim::fail(1);
        });
        const Ran r = run_kovax({"--port", sr.path(), "scan"});
        EXPECT_EQ(r.exit, 4) << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.status)) << c.what << ": " << r.err;
        EXPECT_FALSE(contains(r.out, "no card or tag")) << c.what << ": " << r.out;
    }

    // The same from kovax-sim itself, every reply after the open's two damaged.
    kq::test::SimProcess sim({"--damage-checks", "-1", "--after-commands", "2"});
    ASSERT_TRUE(sim.running());
    const Ran r = run_kovax({"--port", sim.pty(), "scan"});
    EXPECT_EQ(r.exit, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "-16 KQ_E_CHECK")) << r.err;
}

// An option that belongs to another subcommand of the same command is refused, before any
// reader is opened.
TEST(Kovax, OptionsOfAnotherSubcommandAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"mf", "read", "4", "--trailers"}, "mf read does not take --trailers"},
        {{"mf", "write", "4", "00112233445566778899AABBCCDDEEFF", "-o", "x.mfd"},
         "mf write does not take -o"},
        {{"mf", "dump", "--new-key-a", "A0A1A2A3A4A5"}, "mf dump does not take --new-key-a"},
        {{"mf", "restore", "x.mfd", "--access", "0,0,0,1"}, "mf restore does not take --access"},
        {{"mf", "trailer", "1", "--force"}, "mf trailer does not take --force"},
        {{"15693", "read", "11223344010104E0", "0", "--afi", "1"},
         "15693 read does not take --afi"},
    };
    for (const auto& c : cases) {
        // The port does not exist, so exit 2 with the option named shows that the options were
        // checked first. An attempt to open the port would have given exit 3.
        std::vector<std::string> args = {"--port", "/nonexistent/port"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran r = kq::test::run_kovax(args);
        EXPECT_EQ(r.exit, 2) << c.says << ": " << r.err;
        EXPECT_TRUE(r.err.find(c.says) != std::string::npos) << r.err;
    }
}

// kovax-sim(1) documents every option kovax-sim --help lists.
TEST(KovaxSim, TheManPageDocumentsEveryOption) {
    const Ran help = kq::test::run_program(KOVAX_SIM_PATH, {"--help"});
    std::ifstream in(std::string(KQ_DOCS_DIR) + "/../packaging/man/kovax-sim.1");
    const std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both streams are joined, so the test does not depend on which one the help is printed to.
    std::istringstream lines(help.out + help.err);
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        // An option's line starts with exactly two spaces and two hyphens. Headings and
        // continuation lines are passed over.
        if (line.rfind("  --", 0) != 0) continue;
        // For "  --card FILE" the next space is at 8, so 8 - 2 = 6 characters are taken: --card.
        // If no space follows, find returns npos and substr stops at the end of the line.
        const std::string option = line.substr(2, line.find(' ', 2) - 2);
        std::string roff;
        // In roff source a literal hyphen is written with a backslash, so --new-card is looked up
        // as \-\-new\-card.
        for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        // The three macros cover an option set in bold alone, followed by an argument in italics,
        // or followed by roman text.
        const bool documented = man.find(".B " + roff) != std::string::npos ||
                                man.find(".BI " + roff) != std::string::npos ||
                                man.find(".BR " + roff) != std::string::npos;
        EXPECT_TRUE(documented) << option;
        ++options;
    }
    // Without this, help that failed or changed its indentation would leave the loop with nothing
    // to check, and the test would pass.
    EXPECT_GT(options, 20);
}

// --help describes --trace as what it prints: each command with its payload, and its reply.
TEST(Kovax, TraceIsDescribedAsWhatItPrints) {
    const Ran help = kq::test::run_kovax({"--help"});
    EXPECT_NE(help.out.find("--trace        each command and its reply on standard error"),
              std::string::npos)
        << help.out;
    // beep sends a payload and gets an empty reply, the reverse of info. The [2] counts the bytes
    // 64 00 that follow it, and the [0] stands for a reply without data.
    const Ran trace = kq::test::run_kovax({"--sim", "--trace", "beep"});
    EXPECT_NE(trace.err.find("trace: > 36 rf_beep [2] 64 00\n"), std::string::npos) << trace.err;
    EXPECT_NE(trace.err.find("trace: < 0 ok [0]"), std::string::npos) << trace.err;
}
