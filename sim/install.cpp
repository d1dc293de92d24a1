// Installs every family's commands into a reader.
#include "families.h"
#include "reader.h"

namespace kq::sim {

void install_families(Reader& r) {
    install_reader_config(r);
    install_reader_devices(r);
}

}  // namespace kq::sim
