// The installers of the simulator's command families.
#pragma once

namespace kq::sim {

class Reader;

void install_reader_config(Reader& r);
void install_reader_devices(Reader& r);
void install_iso15693(Reader& r);
void install_icode(Reader& r);
void install_mifare(Reader& r);
void install_des(Reader& r);

// ISO 14443-4 CPU and type B cards, contact slots, SRIX4K, AT88RF020 and AT080 tags. The
// 0x10, 0x1A, 0x20, 0x58 and 0x59 handlers share their codes with other families and pass
// on what is not theirs, so these are installed after those families.
void install_iso14443_4(Reader& r);
void install_sam_slots(Reader& r);
void install_srix4k(Reader& r);
void install_at_tags(Reader& r);
// One card or tag of each of those kinds in the field, a SAM in slot 2, a contact card in
// the CPU-card slot.
void add_default_cards(Reader& r);

}  // namespace kq::sim
