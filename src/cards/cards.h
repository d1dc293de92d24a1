// State and helpers shared by the card-family files: the T=CL card identifier and the
// largest data length of a transparent block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link.h"

namespace kq::cards {

// Card identifier of the last rf_desfile_ats whose command frame went out (0 at load);
// rf_desfile_pps expects its PPS answer to carry it.
extern uint8_t tcl_cid;

// Largest data length of a transparent block (rf_apdu_trn, rf_pro_trn): 4 header bytes + n.
inline constexpr std::size_t kMaxApduData = link::kMaxPayload - 4;

}  // namespace kq::cards
