// kovax info: the library version, the reader's status text and how the reader is reached.
#include <cstring>

#include "kovax.h"

namespace kq::tool {

namespace {

int run_info(Context& ctx) {
    if (!ctx.args().empty()) throw usage_error("info takes no arguments");
    char version[19 + 1] = {};
    lib_ver(version);
    const ReaderHandle h = ctx.reader();
    unsigned char text[256] = {};  // room for any reply the reader can send
    ctx.check(rf_get_status(h, text), "rf_get_status");
    Record r{{"library", std::string(version)},
             {"status", std::string(reinterpret_cast<const char*>(text))},
             {"link", ctx.link()}};
    if (!ctx.port().empty()) r.emplace_back("port", ctx.port());
    ctx.emit(r);
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"info", "info", "library version, reader status text and link kind",
     "Opens the reader and prints the library's version text, the reader's status text\n"
     "(its first four characters name the kind of reader), how the reader is reached\n"
     "(usb, serial or simulated) and, for a serial reader, its device.\n"
     "This is also what kovax does when no command is given.\n",
     run_info},
};

}  // namespace

std::span<const Command> info_commands() {
    return kCommands;
}

}  // namespace kq::tool
