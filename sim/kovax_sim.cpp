// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
                 "  --help            this text\n"
                 "\n"
                 "faults (for testing how a host copes with a broken reader):\n"
                 "  --damage-checks N       send N reply frames with a wrong check (-1: all)\n"
                 "  --noise HEX             send these bytes once before the next reply\n"
                 "  --nak-storm             answer every byte from the host with NAK only\n"
                 "  --hangup-after-bytes N  hang up the terminal after sending N more bytes\n"
                 "  --after-commands K      commit the faults above only from command K+1 on\n"
                 "                          (a serial open makes two commands)\n");
}

// "0A1B" -> {0x0A, 0x1B}; false for anything that is not pairs of hex digits.
bool parse_hex(const char* text, kq::sim::Bytes* out) {
    const std::size_t n = std::strlen(text);
    if (n % 2) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

int number(const char* opt, const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -1 || v > 1000000) {
        std::fprintf(stderr, "kovax-sim: %s needs a number, not %s\n", opt, text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    kq::sim::Reader reader;
    kq::sim::Faults faults;
    int after_commands = -1;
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
        } else if (a == "--damage-checks") {
            faults.damage_checks = number("--damage-checks", value("--damage-checks"));
        } else if (a == "--noise") {
            faults.noise.clear();
            if (!parse_hex(value("--noise"), &faults.noise)) {
                std::fprintf(stderr, "kovax-sim: --noise needs pairs of hex digits\n");
                return 2;
            }
        } else if (a == "--nak-storm") {
            faults.nak_storm = true;
        } else if (a == "--hangup-after-bytes") {
            faults.hangup_after_bytes =
                number("--hangup-after-bytes", value("--hangup-after-bytes"));
        } else if (a == "--after-commands") {
            after_commands = number("--after-commands", value("--after-commands"));
        } else {
            std::fprintf(stderr, "kovax-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (after_commands >= 0) {
        reader.armed_faults = faults;
        reader.arm_after_commands = after_commands;
    } else {
        reader.faults = faults;
    }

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
    return 0;
}
