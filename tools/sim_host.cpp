// The in-process simulated reader behind kovax --sim.
#include "sim_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "icode_label.h"
#include "iso15693_tag.h"
#include "mifare_card.h"

namespace kq::tool {

// The field of kovax-sim without options: three ISO 15693 tags and one I-CODE label, and
// one fresh MIFARE Classic 1K card unless an image put a card of its own there.
SimHost::SimHost() : server_(reader_) {
    for (const auto& uid : sim::default_iso15693_uids()) reader_.field.add<sim::Iso15693Tag>(uid);
    for (const auto& snr : sim::default_icode_serials()) reader_.field.add<sim::IcodeLabel>(snr);
    // What a person would see on the reader goes to standard error, apart from the data.
    reader_.on_event = [](const std::string& text) {
        std::fprintf(stderr, "sim: %s\n", text.c_str());
    };
}

SimHost::~SimHost() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool SimHost::load_image(const std::string& path, std::string* error) {
    for (ImageLoader loader : image_loaders()) {
        switch (loader(reader_, path, error)) {
            case ImageLoad::kLoaded:
                return true;
            case ImageLoad::kFailed:
                return false;
            case ImageLoad::kNotMine:
                break;
        }
    }
    *error = path + ": no simulated card family of this build can load this image";
    return false;
}

bool SimHost::start(std::string* error) {
    if (reader_.field.all<sim::MifareClassic>().empty())
        reader_.field.add<sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});
    if (!server_.open()) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { server_.serve(stop_); });
    return true;
}

}  // namespace kq::tool
