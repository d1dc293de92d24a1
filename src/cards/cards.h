// State and helpers shared by the card-family files: the T=CL card identifier, the largest
// data length of a transparent block, and the transparent exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "families/exchange.h"
#include "link/commands.h"
#include "link/export_lock.h"
#include "link/link.h"

namespace kq::cards {

using link::ReaderHandle;
using link::Reply;
using link::Status;
using families::exchange_acked;
using families::exchange_copied;
using families::exchange_dropped;
using families::exchange_fixed;
using families::hand_back;
using families::prefixed_exchange;

// The card identifier of each reader's last rf_desfile_ats whose frame went out, which
// rf_desfile_pps expects its answer to carry, is the reader's own (link/registry.h).

// Largest data length of a transparent block (rf_apdu_trn, rf_pro_trn): 4 header bytes + n.
inline constexpr std::size_t kMaxApduData = link::kMaxPayload - 4;

// The transparent exchange of rf_apdu_trn into a reply: h0, h1, h2, length and the data.
// More than kMaxApduData bytes give kRange unsent. rf_haltb and the AT88RF020 family use it.
Status apdu_exchange(ReaderHandle h, uint8_t h0, uint8_t h1, uint8_t h2, uint8_t length,
                     const uint8_t* data, Reply& r);

}  // namespace kq::cards
