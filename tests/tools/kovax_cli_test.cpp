// The kovax binary as a user runs it: output, errors, exit codes, --sim, --port and --trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "pty_server.h"
#include "reader.h"
#include "run_tool.h"
#include "support/sim_process.h"

using kq::test::Ran;
using kq::test::run_kovax;

namespace {

// No reader anywhere: COM1 names a device that does not exist.
const std::vector<std::string> kNoReader = {"KOVAX_QJ_COM1=/nonexistent/kovax-port"};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A reader on a pseudo-terminal in this process, whose firmware a test can change.
class ScriptedReader {
  public:
    ScriptedReader() : server_(reader_) {
        opened_ = server_.open();
        thread_ = std::thread([this] { server_.serve(stop_); });
    }
    ~ScriptedReader() {
        stop_.store(true);
        thread_.join();
    }
    kq::sim::Reader& reader() { return reader_; }
    const std::string& path() const { return server_.path(); }
    bool opened() const { return opened_; }

  private:
    kq::sim::Reader reader_;
    kq::sim::PtyServer server_;
    std::atomic<bool> stop_{false};
    bool opened_ = false;
    std::thread thread_;
};

}  // namespace

TEST(Kovax, SimInfoPrintsVersionStatusAndLink) {
    const Ran r = run_kovax({"--sim", "info"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "library: KOVAX#DRV-QJV1.0.0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "status: KOVA-QJ SIM V1.0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "link: simulated\n")) << r.out;
}

TEST(Kovax, JsonIsOneObjectOnStandardOutput) {
    const Ran r = run_kovax({"--sim", "--json"});  // no command: info
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::regex object(
        R"(\{"library":"KOVAX#DRV-QJV1\.0\.0","status":"KOVA-QJ SIM V1\.0","link":"simulated","port":"/dev/[^"]+"\}\n)");
    EXPECT_TRUE(std::regex_match(r.out, object)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Kovax, WithoutAReaderExitsThreeAndSaysHowToNameThePort) {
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
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    for (const std::string& port :
         {std::string(ptsname(master)), std::string("/nonexistent/tty")}) {
        const Ran r = run_kovax({"--port", port, "info"});
        EXPECT_EQ(r.exit, 3) << port;
        EXPECT_TRUE(contains(r.err, port)) << r.err;
        EXPECT_TRUE(contains(r.err, "KQ_E_OPEN")) << r.err;
    }
    close(master);
}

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
        ScriptedReader sr;
        ASSERT_TRUE(sr.opened());
        // The open asks for the status twice; the third query is info's own.
        int queries = 0;
        sr.reader().on(0x4F, [&queries, &c](kq::sim::Reader& r, std::span<const uint8_t>) {
            if (++queries < 3) return kq::sim::ok({'K', 'O', 'V', 'A'});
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
    };
    for (const auto& args : cases) {
        const Ran r = run_kovax(args);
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
    const std::string reply =
        "trace: < 0 ok [16] 4B 4F 56 41 2D 51 4A 20 53 49 4D 20 56 31 2E 30\n";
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
    const std::regex define(R"(#define (KQ_E_[A-Z0-9_]+) \((-[0-9]+)\))");
    std::set<std::pair<std::string, std::string>> codes;
    for (auto it = std::sregex_iterator(h.begin(), h.end(), define); it != std::sregex_iterator();
         ++it)
        codes.insert({(*it)[1], (*it)[2]});
    ASSERT_GT(codes.size(), 20u);

    const Ran r = run_kovax({"codes"});
    ASSERT_EQ(r.exit, 0);
    std::ifstream doc(KQ_DOCS_DIR "/status-codes.md");
    std::stringstream dtext;
    dtext << doc.rdbuf();
    const std::string d = dtext.str();
    for (const auto& [name, code] : codes) {
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\\s" + code + "\\s+" + name + "\\s")))
            << name;
        EXPECT_TRUE(contains(d, "| " + code + " | `" + name + "` |")) << name;
    }
}
