// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pty_server.h"
#include "reader.h"
#include "reader_devices.h"
#include "sam_slots.h"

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
                 "  --status TEXT     the reader's status text (default \"KOVA-QJ SIM V1.0\");\n"
                 "                    a text that does not begin with KOVA makes the numeric\n"
                 "                    display take eight position codes instead of packed BCD\n"
                 "  --eeprom FILE     keep the reader's 512-byte EEPROM in FILE: loaded at\n"
                 "                    start when it exists, saved after every write\n"
                 "  --keys TEXT       queue the characters of TEXT as keypad keys (each reads\n"
                 "                    as its character code through Get_Keyboard; 0 = none)\n"
                 "  --inputs HEX      the digital inputs' byte (default 00)\n"
                 "  --card-unit LIST  cards stacked in the card unit, first at the read\n"
                 "                    position: comma-separated 8-digit hex serial numbers\n"
                 "  --sam-map MAP     slot command codes: first (default) or arm\n"
                 "  --sam-slots LIST  the SAM slots (0-3) holding a card, comma-separated;\n"
                 "                    \"none\" for none (default 2)\n"
                 "  --help            this text\n"
                 "\n"
                 "The clock reads seven BCD bytes: century, year, month, day, hour, minute,\n"
                 "second (as text YYYYMMDDhhmmss); it starts at the host's UTC time and runs\n"
                 "from the time last set. What the displays show, beeps, outputs and the card\n"
                 "unit's movements are printed on standard output as they happen, e.g.\n"
                 "\"display: 12.34\" or \"lcd 1: HELLO\".\n");
}

// "01020304,A1B2C3D4": cards for the card unit, first at the read position.
bool add_unit_cards(kq::sim::Reader& reader, const std::string& list) {
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        char* end = nullptr;
        const unsigned long serial = std::strtoul(item.c_str(), &end, 16);
        if (item.size() != 8 || *end) {
            std::fprintf(stderr, "kovax-sim: --card-unit: %s is not 8 hex digits\n", item.c_str());
            return false;
        }
        kq::sim::CardUnit::Card card;
        for (int i = 0; i < 4; ++i) card.serial[i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
        reader.part<kq::sim::CardUnit>().cards.push_back(card);
        at = comma + 1;
    }
    return true;
}

// Empties the SAM slots and fills the ones listed ("0,2"; "none" for none).
bool set_sam_slots(kq::sim::Reader& reader, const std::string& list) {
    auto& s = reader.part<kq::sim::SamSlots>();
    for (auto& slot : s.slots) slot.reset();
    if (list == "none") return true;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        if (item.size() != 1 || item[0] < '0' || item[0] > '3') return false;
        s.insert(item[0] - '0');
        at = comma + 1;
    }
    return true;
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
        } else if (a == "--eeprom") {
            std::string error;
            if (!reader.part<kq::sim::ReaderEeprom>().attach_file(value("--eeprom"), error)) {
                std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--keys") {
            for (const char* k = value("--keys"); *k; ++k)
                reader.part<kq::sim::Keypad>().keys.push_back(static_cast<unsigned char>(*k));
        } else if (a == "--inputs") {
            const char* v = value("--inputs");
            char* end = nullptr;
            const unsigned long bits = std::strtoul(v, &end, 16);
            if (!*v || *end || bits > 0xFF) {
                std::fprintf(stderr, "kovax-sim: --inputs takes one hex byte, not %s\n", v);
                return 2;
            }
            reader.part<kq::sim::DigitalIo>().inputs = static_cast<uint8_t>(bits);
        } else if (a == "--card-unit") {
            if (!add_unit_cards(reader, value("--card-unit"))) return 2;
        } else if (a == "--sam-map") {
            const std::string map = value("--sam-map");
            if (map != "first" && map != "arm") {
                std::fprintf(stderr, "kovax-sim: --sam-map takes first or arm\n");
                return 2;
            }
            reader.part<kq::sim::SamSlots>().map =
                map == "arm" ? kq::sim::SlotMap::kArm : kq::sim::SlotMap::kFirst;
        } else if (a == "--sam-slots") {
            if (!set_sam_slots(reader, value("--sam-slots"))) {
                std::fprintf(stderr, "kovax-sim: --sam-slots takes slot numbers 0-3 or none\n");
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
