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

}  // namespace kq::sim
