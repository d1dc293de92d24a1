// kovax codes: the table of the library's status codes and the exit codes they lead to.
#include "kovax.h"
#include "status_table.h"

namespace kq::tool {

namespace {

int run_codes(Context& ctx) {
    if (!ctx.args().empty()) throw usage_error("codes takes no arguments");
    List rows;
    for (const StatusInfo& s : status_table())
        rows.push_back(Record{
            {"code", s.code}, {"name", s.name}, {"exit", s.exit_code}, {"meaning", s.meaning}});
    if (ctx.options().json) {
        ctx.emit(Record{{"codes", rows}});
        return kExitOk;
    }
    std::printf("%5s  %-26s %4s  %s\n", "code", "name", "exit", "meaning");
    for (const StatusInfo& s : status_table())
        std::printf("%5d  %-26s %4d  %s\n", s.code, s.name, s.exit_code, s.meaning);
    std::printf("%5s  %-26s %4d  %s\n", "1-255", "(reader status)", kExitRefused,
                "the reader's or the card's own status, passed on unchanged");
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"codes", "codes", "the table of status codes and exit codes",
     "Prints every status code of the library with its name, the exit code kovax ends\n"
     "with when a command meets it, and its meaning. Needs no reader.\n",
     run_codes},
};

}  // namespace

std::span<const Command> codes_commands() {
    return kCommands;
}

}  // namespace kq::tool
