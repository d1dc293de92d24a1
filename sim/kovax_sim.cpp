// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pty_server.h"
#include "reader.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_report{false};

void on_signal(int) {
    g_stop.store(true);
}
void on_report(int) {
    g_report.store(true);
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
                 "  --line-rate BAUD  be as slow as a serial line at BAUD (10 bits a byte):\n"
                 "                    every byte sent takes its time, and nothing is answered\n"
                 "                    before the host's bytes would have arrived\n"
                 "  --help            this text\n"
                 "\n"
                 "On SIGUSR1 it prints the bytes moved on the line so far:\n"
                 "  line: host <bytes from the host> reader <bytes to the host>\n");
}

}  // namespace

int main(int argc, char** argv) {
    kq::sim::Reader reader;
    unsigned long line_rate = 0;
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
        } else if (a == "--line-rate") {
            const char* text = value("--line-rate");
            char* end = nullptr;
            line_rate = std::strtoul(text, &end, 10);
            if (*text < '1' || *text > '9' || *end != '\0' || line_rate > 4000000) {
                std::fprintf(stderr,
                             "kovax-sim: --line-rate needs a baud rate from 1 to 4000000\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "kovax-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction report {};
    report.sa_handler = on_report;
    sigaction(SIGUSR1, &report, nullptr);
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
    if (line_rate) {
        server.set_line_rate(static_cast<uint32_t>(line_rate));
        // A byte at 115200 baud takes 87 us: wake-ups must not be rounded by 50 us.
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    server.serve(g_stop, [&server] {
        if (!g_report.exchange(false)) return;
        std::printf("line: host %llu reader %llu\n",
                    static_cast<unsigned long long>(server.host_bytes()),
                    static_cast<unsigned long long>(server.reader_bytes()));
        std::fflush(stdout);
    });
    return 0;
}
