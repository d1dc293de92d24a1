// The installers of the simulator's command families.
#pragma once

namespace kq::sim {

class Reader;

void install_reader_config(Reader& r);
void install_reader_devices(Reader& r);

}  // namespace kq::sim
