// The reader's side of the two framings: a serial byte-stream state machine and a HID
// feature-report endpoint, both in front of one Reader.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "reader.h"

namespace kq::sim {

// Byte-stream side of the serial link. Bytes from the host go in through receive(); what the
// reader sends back collects in `out` for the transport to deliver.
class SerialEndpoint {
  public:
    explicit SerialEndpoint(Reader& reader) : reader_(reader) {}
    void receive(uint8_t byte);
    std::deque<uint8_t> out;

  private:
    enum class State { kIdle, kBody, kBodyDle, kAwaitGoAhead, kAwaitAck };
    void wake();
    void frame_complete();
    void send_reply_frame();
    Reader& reader_;
    State state_ = State::kIdle;
    Bytes body_;
    Bytes reply_body_;  // the reply body with its check, kept for a resend after NAK
};

// Feature-report side of the HID link.
class HidEndpoint {
  public:
    explicit HidEndpoint(Reader& reader) : reader_(reader) {}
    // `report` is a whole feature report, report ID first.
    void set_feature(std::span<const uint8_t> report);
    void get_feature(std::span<uint8_t> report);

  private:
    Reader& reader_;
    Bytes pending_;  // reply frame waiting to be polled
    int busy_left_ = 0;
};

}  // namespace kq::sim
