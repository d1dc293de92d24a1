// The reader's serial and HID framing, with the faults it can be told to commit.
#include "endpoints.h"

#include <algorithm>

#include "checks.h"

namespace kq::sim {

namespace {
bool take(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

// Sequence, status, length and data of a reply.
Bytes frame_of(uint8_t sequence, const Reply& reply) {
    Bytes b;
    b.reserve(reply.data.size() + 6);
    b.push_back(sequence);
    b.push_back(reply.status);
    b.push_back(static_cast<uint8_t>(reply.data.size()));
    for (uint8_t d : reply.data) b.push_back(d);
    return b;
}

template <class Out>
void stuff_into(Out& wire, std::span<const uint8_t> body) {
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == DLE) wire.push_back(DLE);
    }
    wire.push_back(DLE);
    wire.push_back(ETX);
}
}  // namespace

void SerialEndpoint::wake() {
    out.push_back(DLE);  // go-ahead
    body_.clear();
    state_ = State::kBody;
}

void SerialEndpoint::receive(uint8_t byte) {
    if (reader_.faults.silent) return;
    if (reader_.faults.nak_storm) {
        out.push_back(NAK);
        state_ = State::kIdle;
        return;
    }
    switch (state_) {
        case State::kIdle:
            if (byte == STX) wake();
            return;
        case State::kBody:
            if (byte == DLE)
                state_ = State::kBodyDle;
            else
                body_.push_back(byte);
            if (body_.size() > 600) state_ = State::kIdle;  // runaway frame: forget it
            return;
        case State::kBodyDle:
            if (byte == DLE) {
                body_.push_back(DLE);
                state_ = State::kBody;
            } else {
                frame_complete();
            }
            return;
        case State::kAwaitGoAhead:
            if (byte == DLE)
                send_reply_frame();
            else if (byte == STX)
                wake();  // the host gave up on this reply
            return;
        case State::kAwaitAck:
            if (byte == DLE) {
                state_ = State::kIdle;
            } else if (byte == NAK) {
                out.push_back(STX);
                state_ = State::kAwaitGoAhead;
            } else if (byte == STX) {
                wake();  // the acknowledgement was lost; this is the next wake
            }
            return;
    }
}

void SerialEndpoint::frame_complete() {
    const uint8_t mode = reader_.check_mode;
    const std::size_t cs = check_size(mode);
    if (body_.size() < 3 + cs || body_[2] != body_.size() - 3 - cs || !check_ok(body_, mode)) {
        out.push_back(NAK);
        state_ = State::kIdle;
        return;
    }
    out.push_back(DLE);  // acknowledgement of the command frame
    const Reply reply =
        reader_.execute(body_[1], std::span<const uint8_t>(body_).subspan(3, body_[2]));

    reply_body_ = frame_of(body_[0], reply);
    if (take(reader_.faults.lie_length)) reply_body_[2] = static_cast<uint8_t>(reply_body_[2] + 40);
    append_check(reply_body_, mode);
    if (reader_.pending_check_mode >= 0) {
        reader_.check_mode = static_cast<uint8_t>(reader_.pending_check_mode);
        reader_.pending_check_mode = -1;
    }
    out.insert(out.end(), reader_.faults.noise.begin(), reader_.faults.noise.end());
    reader_.faults.noise.clear();
    out.push_back(STX);
    state_ = State::kAwaitGoAhead;
}

// Each transmission, the first and every resend after NAK, may commit a fault of its own.
void SerialEndpoint::send_reply_frame() {
    if (take(reader_.faults.no_end)) {
        // More bytes than the longest reply body (3 + 255 data + a 2-byte check field = 260)
        // that a host must be able to hold, none of them DLE or STX: a body with no end.
        for (int i = 0; i < 300; ++i) out.push_back(static_cast<uint8_t>(0x20 + i % 64));
    } else {
        Bytes body = reply_body_;
        if (take(reader_.faults.damage_checks)) body.back() ^= 0x5A;
        stuff_into(out, body);
    }
    state_ = State::kAwaitAck;
}

void HidEndpoint::set_feature(std::span<const uint8_t> report) {
    if (report.size() < 8 || report[0] != 6) return;
    const auto frame = report.subspan(1);
    if (frame[0] != HID_LEAD) return;
    const uint8_t seq = frame[1];
    const std::size_t l = frame[3];
    if (reader_.faults.silent) {
        pending_.clear();
        busy_left_ = -1;
        return;
    }
    Reply reply;
    // The whole frame must be in the report: its check byte and the closing 0x10 0x03. A
    // frame cut by the report's end is refused, never taken for another command.
    if (7 + l > frame.size() || hid_command_check(frame.subspan(1, 3 + l)) != frame[4 + l] ||
        frame[5 + l] != DLE || frame[6 + l] != ETX) {
        reply = fail(status::kBadFrame);
    } else {
        reply = reader_.execute(frame[2], frame.subspan(4, l));
    }
    // The reply frame (lead byte, sequence, status, length, data, check) must fit one report.
    if (5 + reply.data.size() > frame.size()) reply = fail(status::kReplyTooLong);
    pending_ = frame_of(seq, reply);
    pending_.insert(pending_.begin(), HID_LEAD);
    // A report always carries 256 data bytes, so the lie is one no report could hold.
    if (take(reader_.faults.lie_length)) pending_[3] = 0xFF;
    uint8_t check =
        hid_reply_check(std::span<const uint8_t>(pending_).subspan(1, 3 + reply.data.size()));
    if (take(reader_.faults.damage_checks)) check ^= 0x5A;
    pending_.push_back(check);
    busy_left_ = reader_.faults.busy_polls;
}

void HidEndpoint::get_feature(std::span<uint8_t> report) {
    std::fill(report.begin(), report.end(), 0);
    if (report.empty()) return;
    report[0] = take(reader_.faults.wrong_report_id) ? 7 : 6;
    if (report.size() < 2) return;
    if (busy_left_ != 0) {
        if (busy_left_ > 0) --busy_left_;
        report[1] = 0x60;
        return;
    }
    const std::size_t n = std::min(pending_.size(), report.size() - 1);
    std::copy_n(pending_.begin(), n, report.begin() + 1);
}

}  // namespace kq::sim
