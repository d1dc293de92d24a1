// The whole serial number of an ISO 14443A card, as scan and the MIFARE commands show it.
#pragma once

#include "kovax.h"

namespace kq::tool {

// The serial number of the card that `rf_anticoll` gave `snr` for, called between that
// anticollision and the select: its four bytes, preceded by three bytes from each cascade
// level before the last when the card type (ATQA, as it arrives) announces a double- or
// triple-size serial number. Four bytes when the reader cannot give the earlier levels.
Bytes whole_serial(ReaderHandle h, const Bytes& type, kq_ulong snr);

}  // namespace kq::tool
