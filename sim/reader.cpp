// Command dispatch of the simulated reader.
#include "reader.h"

namespace kq::sim {

Reader::Reader() {
    install_families(*this);
}

Reply Reader::execute(uint8_t code, std::span<const uint8_t> payload) {
    // Tested before this command is recorded, so the size counts only the earlier ones: with 1,
    // the first command keeps the old faults and the second gets the armed set.
    if (arm_after_commands >= 0 &&
        received.size() == static_cast<std::size_t>(arm_after_commands)) {
        faults = armed_faults;
        arm_after_commands = -1;
    }
    received.push_back({code, Bytes(payload.begin(), payload.end())});
    // A scripted reply skips the handler, so the command changes no device state.
    if (!scripted_.empty()) {
        Reply r = std::move(scripted_.front());
        scripted_.pop_front();
        return r;
    }
    if (!handlers_[code]) return fail(status::kUnknownCommand);
    return handlers_[code](*this, payload);
}

}  // namespace kq::sim
