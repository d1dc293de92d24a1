// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mifare_reader.h"
#include "pty_server.h"
#include "reader.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop.store(true);
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kovax-sim [options]\n"
                 "\n"
                 "Serves a simulated kovax_qj reader on a pseudo-terminal. The first line\n"
                 "printed is the terminal's path; point the library at it with\n"
                 "KOVAX_QJ_COM1=<path>. Runs until SIGINT or SIGTERM.\n"
                 "\n"
                 "options:\n"
                 "  --status TEXT     the reader's status text (default \"KOVA-QJ SIM V1.0\")\n"
                 "  --card FILE       puts the MIFARE Classic card of a raw dump (1024 or 4096\n"
                 "                    bytes) in the field; repeat it for several cards\n"
                 "  --new-card KIND[:SERIAL]\n"
                 "                    puts a fresh card in the field: KIND 1k or 4k, SERIAL 8\n"
                 "                    hex digits (or 14 for a 7-byte serial number)\n"
                 "  --save            writes each --card card back to its file at exit\n"
                 "  --no-card         an empty field\n"
                 "  --help            this text\n"
                 "\n"
                 "Without a card option the field holds one fresh MIFARE Classic 1K card, serial\n"
                 "A1B2C3D4, with the transport keys FFFFFFFFFFFF.\n");
}

}  // namespace

// A fresh card from "1k", "4k", "1k:0A0B0C0D" or "1k:04112233445566"; false when malformed.
bool add_new_card(kq::sim::Reader& reader, const std::string& spec) {
    const std::string kind = spec.substr(0, spec.find(':'));
    std::size_t size = 0;
    if (kind == "1k" || kind == "1K") size = kq::sim::MifareClassic::k1K;
    if (kind == "4k" || kind == "4K") size = kq::sim::MifareClassic::k4K;
    if (size == 0) return false;
    std::vector<uint8_t> uid = {0xA1, 0xB2, 0xC3, 0xD4};
    if (spec.size() > kind.size()) {
        const std::string hex = spec.substr(kind.size() + 1);
        if (hex.size() != 8 && hex.size() != 14) return false;
        uid.clear();
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = hex.substr(i, 2);
            const long v = std::strtol(pair.c_str(), &end, 16);
            if (*end != '\0') return false;
            uid.push_back(static_cast<uint8_t>(v));
        }
    }
    reader.field.add<kq::sim::MifareClassic>(uid, size);
    return true;
}

int main(int argc, char** argv) {
    kq::sim::Reader reader;
    bool card_given = false, save = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kovax-sim: %s needs a value\n", opt);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--status") {
            reader.status_text = value("--status");
        } else if (a == "--card") {
            std::string error;
            if (!kq::sim::load_mifare_dump(reader, value("--card"), error)) {
                std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
                return 2;
            }
            card_given = true;
        } else if (a == "--new-card") {
            const std::string spec = value("--new-card");
            if (!add_new_card(reader, spec)) {
                std::fprintf(stderr, "kovax-sim: --new-card %s: expected 1k or 4k[:SERIAL]\n",
                             spec.c_str());
                return 2;
            }
            card_given = true;
        } else if (a == "--save") {
            save = true;
        } else if (a == "--no-card") {
            card_given = true;
        } else {
            std::fprintf(stderr, "kovax-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (!card_given)
        reader.field.add<kq::sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    kq::sim::PtyServer server(reader);
    if (!server.open()) {
        std::perror("kovax-sim: cannot open a pseudo-terminal");
        return 1;
    }
    reader.on_event = [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);
    server.serve(g_stop);
    if (save) {
        std::string error;
        if (!kq::sim::save_mifare_dumps(reader, error)) {
            std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
