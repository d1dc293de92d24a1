// Installs every family's commands into a reader.
#include "families.h"
#include "reader.h"

namespace kq::sim {

void install_families(Reader& r) {
    install_reader_config(r);
    install_reader_devices(r);
    install_iso15693(r);
    install_icode(r);
    install_mifare(r);
    install_des(r);
}

}  // namespace kq::sim
