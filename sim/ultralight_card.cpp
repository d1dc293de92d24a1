// The MIFARE Ultralight of the simulated field.
#include "ultralight_card.h"

#include <algorithm>
#include <cstdio>

namespace kq::sim {

namespace st = mifare_status;

// Lays the serial number and its check bytes out in a flat array of 64 bytes, which read and write
// then address as 4-byte pages while the card is active.
MifareUltralight::MifareUltralight(std::vector<uint8_t> uid) : MifareClassic(std::move(uid)) {
    const auto& u = this->uid();
    if (u.size() != 7) return;  // a 4-byte serial number is no Ultralight: its pages stay zero
    pages_[0] = u[0];
    pages_[1] = u[1];
    pages_[2] = u[2];
    pages_[3] = static_cast<uint8_t>(0x88 ^ u[0] ^ u[1] ^ u[2]);
    std::copy(u.begin() + 3, u.end(), pages_.begin() + 4);
    pages_[8] = static_cast<uint8_t>(u[3] ^ u[4] ^ u[5] ^ u[6]);
    pages_[9] = 0x48;  // internal byte
}

std::string MifareUltralight::describe() const {
    return "MIFARE Ultralight, serial " + uid_text();
}

uint8_t MifareUltralight::authenticate(int, KeyType, const Key&) {
    return state == State::active ? st::kAuthFailed : st::kNoCard;
}

uint8_t MifareUltralight::read(int n, std::array<uint8_t, 16>& out) {
    if (state != State::active) return st::kNoCard;
    if (n < 0 || n >= kPages) {
        // The card leaves the active state, so further reads answer kNoCard until it is selected
        // again.
        state = State::idle;
        return st::kNoSuchBlock;
    }
    // A read of page 14 starts at byte 56 and wraps after byte 63, giving pages 14, 15, 0 and 1.
    for (int i = 0; i < 16; ++i) out[i] = pages_[(4 * n + i) % pages_.size()];
    return st::kOk;
}

uint8_t MifareUltralight::write(int n, std::span<const uint8_t, 16> data) {
    if (state != State::active) return st::kNoCard;
    if (n < 4 || n >= kPages) {
        state = State::idle;
        return st::kNoSuchBlock;
    }
    // The other 12 bytes of data are ignored.
    std::copy_n(data.begin(), 4, page(n).begin());
    return st::kOk;
}

}  // namespace kq::sim
