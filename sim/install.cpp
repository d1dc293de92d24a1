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
    // Last: these keep and call the handlers of the families they share command codes with.
    install_iso14443_4(r);
    install_sam_slots(r);
    install_srix4k(r);
    install_at_tags(r);
    add_default_cards(r);
}

}  // namespace kq::sim
