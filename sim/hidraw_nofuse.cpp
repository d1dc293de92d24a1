// kovax-sim built without libfuse3: --hidraw says so.
#include <cstdio>

#include "hidraw_fuse.h"

namespace kq::sim {

int serve_hidraw(Reader&, const HidrawOptions&, const std::atomic<bool>&,
                 const std::function<void(const std::string&)>&, const std::function<void()>&) {
    std::fprintf(stderr, "kovax-sim: cannot mount hidraw devices: built without libfuse3\n");
    return 1;
}

}  // namespace kq::sim
