// The command table of kovax and the simulated card families' image loaders: adding a family
// is adding its cmd_<family>.cpp and one line here.
#include "kovax.h"
#include "sim_host.h"

namespace kq::tool {

namespace {

std::vector<Command> collect() {
    std::vector<Command> all;
    for (auto family : {info_commands, devices_commands, scan_commands, reader_commands, mifare_commands,
                        iso15693_commands, apdu_commands, des_commands, codes_commands})
        for (const Command& c : family()) all.push_back(c);
    return all;
}

}  // namespace

std::span<const Command> all_commands() {
    static const std::vector<Command> table = collect();
    return table;
}

ImageLoad load_mifare_image(sim::Reader& reader, const std::string& path, std::string* error);

std::span<const ImageLoader> image_loaders() {
    static constexpr ImageLoader kLoaders[] = {load_mifare_image};
    return kLoaders;
}

}  // namespace kq::tool
