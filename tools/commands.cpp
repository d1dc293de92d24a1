// The command table of kovax and the simulated card families' image loaders: adding a family
// is adding its cmd_<family>.cpp and one line here.
#include "kovax.h"
#include "sim_host.h"

namespace kq::tool {

namespace {

std::vector<Command> collect() {
    std::vector<Command> all;
    for (auto family : {info_commands, codes_commands})
        for (const Command& c : family()) all.push_back(c);
    return all;
}

}  // namespace

std::span<const Command> all_commands() {
    static const std::vector<Command> table = collect();
    return table;
}

std::span<const ImageLoader> image_loaders() {
    return {};
}

}  // namespace kq::tool
