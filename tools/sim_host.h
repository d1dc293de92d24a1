// kovax --sim: the built-in simulated reader, served on a pseudo-terminal by a thread of the
// tool, so that the library reaches it through the real serial path.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <thread>

#include "pty_server.h"
#include "reader.h"

namespace kq::tool {

// Puts the card of an image file into the simulated field. Returns kNotMine when the file is
// not of this loader's kind; on kFailed *error says why.
enum class ImageLoad { kNotMine, kLoaded, kFailed };
using ImageLoader = ImageLoad (*)(sim::Reader& reader, const std::string& path, std::string* error);

// The loaders of the card families that have them (listed with the command table).
std::span<const ImageLoader> image_loaders();

class SimHost {
  public:
    SimHost();
    ~SimHost();  // stops serving and joins the thread
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    sim::Reader& reader() { return reader_; }
    // Loads a card image into the field before start(); false with *error when no loader
    // takes it or the one that does fails.
    bool load_image(const std::string& path, std::string* error);
    // Opens the pseudo-terminal and starts serving; false with *error on failure.
    bool start(std::string* error);
    const std::string& path() const { return server_.path(); }

  private:
    sim::Reader reader_;
    sim::PtyServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kq::tool
