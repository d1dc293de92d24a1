// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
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
                 "  --help            this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    kq::sim::Reader reader;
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
