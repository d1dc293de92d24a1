// The simulated reader's firmware: settings, per-family device state, the cards in its
// field, and the dispatch of each command code to the handler of its family.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "field.h"

namespace kq::sim {

using Bytes = std::vector<uint8_t>;

// Reader statuses shared by every family (families choose their own beside these).
namespace status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kBadParameter = 0x0C;    // a payload of the wrong size or value
inline constexpr uint8_t kReplyTooLong = 0x0D;    // a reply the link's reply frame cannot carry
inline constexpr uint8_t kBadFrame = 0x0E;        // a HID command frame that failed its check
inline constexpr uint8_t kUnknownCommand = 0x0F;  // no handler for the command code
}  // namespace status

struct Reply {
    uint8_t status = status::kOk;
    Bytes data;
};

inline Reply ok(Bytes data = {}) {
    return Reply{status::kOk, std::move(data)};
}
inline Reply fail(uint8_t status) {
    return Reply{status, {}};
}

// Faults the reader can be told to commit; counters count replies (or polls), -1 is for ever.
struct Faults {
    bool silent = false;      // answers nothing at all, not even the wake byte
    int damage_checks = 0;    // reply frames sent with a wrong check field
    int lie_length = 0;       // replies whose length byte claims more than they carry
    int no_end = 0;           // reply bodies of garbage that never reach DLE ETX
    Bytes noise;              // bytes sent once before the next reply's STX
    int busy_polls = 0;       // HID: get-feature polls answered busy per reply
    int wrong_report_id = 0;  // HID: get-feature reports carrying report ID 7
    bool nak_storm = false;   // serial: every byte from the host is answered with NAK only
    // Serial: the line hangs up after this many more bytes from the reader; -1 never. The
    // transport that carries the bytes (virtual port, pseudo-terminal) does the hang-up.
    int hangup_after_bytes = -1;
};

struct ReceivedCommand {
    uint8_t code;
    Bytes payload;
};

class Reader;
using Handler = std::function<Reply(Reader&, std::span<const uint8_t>)>;

class Reader {
  public:
    Reader();  // every family's commands installed

    // Runs one command as the firmware does and returns its reply.
    Reply execute(uint8_t code, std::span<const uint8_t> payload);
    void on(uint8_t code, Handler handler) { handlers_[code] = std::move(handler); }
    // The handler installed for `code` (empty when none). A family that shares a command code
    // with another keeps the handler installed before it and passes on what is not its own.
    Handler handler(uint8_t code) const { return handlers_[code]; }

    // The next replies, in order, replace whatever the handlers would answer.
    void script(Reply reply) { scripted_.push_back(std::move(reply)); }

    // State of a family, made on first use.
    template <class T>
    T& part() {
        auto& slot = parts_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // Something a person would see or hear (a display change, a beep).
    void event(const std::string& text) {
        events.push_back(text);
        if (on_event) on_event(text);
    }

    std::string status_text = "KOVA-QJ SIM V1.0";
    uint8_t check_mode = 0;       // the serial check mode the reader speaks
    int pending_check_mode = -1;  // takes effect after the current reply has gone out
    Faults faults;
    // Faults that replace `faults` from command number arm_after_commands + 1 on (-1: never),
    // so that a reader can answer the open and fail afterwards.
    Faults armed_faults;
    int arm_after_commands = -1;
    Field field;
    std::vector<ReceivedCommand> received;  // every command, in order
    std::vector<std::string> events;
    std::function<void(const std::string&)> on_event;

  private:
    std::array<Handler, 256> handlers_{};
    std::deque<Reply> scripted_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> parts_;
};

// Family installers (one per family file of the simulator).
void install_families(Reader& reader);

}  // namespace kq::sim
