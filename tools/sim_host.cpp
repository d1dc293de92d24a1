// The in-process simulated reader behind kovax --sim.
#include "sim_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kq::tool {

SimHost::SimHost() : server_(reader_) {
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
    if (!server_.open()) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { server_.serve(stop_); });
    return true;
}

}  // namespace kq::tool
