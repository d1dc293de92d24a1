// The frame exchange: link_send and link_receive on the serial and HID framings, their retry
// rules, and the command() helper every family uses.
#include "link/link.h"

#include <cstring>

#include "link/capture.h"
#include "link/frame.h"
#include "link/registry.h"
#include "link/trace.h"
#include "link/transport.h"
#include "platform/platform.h"

namespace kq::link {

platform::ThreadByte reply_length;
TraceCommand trace_command = nullptr;
TraceReply trace_reply = nullptr;

namespace {
constexpr int kAttempts = 3;

void copy_reply(const uint8_t* data, std::size_t n, uint8_t* reply, std::size_t room) {
    if (trace_reply) trace_reply(kOk, data, n);
    const std::size_t fits = n < room ? n : room;
    if (fits) std::memcpy(reply, data, fits);
    reply_length = static_cast<uint8_t>(n);
}

Status send_serial(const Link& link, uint8_t sequence, uint8_t command,
                   std::span<const uint8_t> payload) {
    const ReaderHandle handle = link.handle;
    uint8_t wire[kSerialWireRoom];
    const std::size_t n = build_serial_wire(sequence, command, payload, link.check_mode, wire);
    serial_clear_and_purge(handle);
    if (serial_wake(handle) != kOk) return kTimeout;
    if (capturing()) capture_serial_command(handle, {wire, n});
    // The result of this write and the acknowledgement that follows are not examined.
    serial_put_bytes(handle, {wire, n});
    serial_get_byte(handle);
    return kOk;
}

Status send_hid(const Link& link, uint8_t sequence, uint8_t command,
                std::span<const uint8_t> payload) {
    uint8_t frame[kHidFrameRoom];
    const std::size_t n = build_hid_frame(sequence, command, payload, frame);
    Status result = kHidIo;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = hid_put_frame(link, frame, n);
        if (result == kOk) return kOk;  // retries reuse the sequence byte
    }
    return result;
}

enum class BodyEnd { kEnded, kFailed, kFull, kLate };

// Reads one stuffed reply body until its end, a failed read, a full buffer or the deadline.
BodyEnd read_body(ReaderHandle handle, SerialBodyReader& body, uint32_t deadline) {
    bool shortened = false;
    BodyEnd end = BodyEnd::kFailed;
    for (;;) {
        const int c = serial_get_byte_by(handle, deadline, shortened);
        if (c < 0) {
            end = static_cast<int32_t>(deadline - platform::tick_ms()) <= 0 ? BodyEnd::kLate
                                                                            : BodyEnd::kFailed;
            break;
        }
        const SerialBodyReader::Step step = body.take(static_cast<uint8_t>(c));
        if (step == SerialBodyReader::Step::kEnded) {
            end = BodyEnd::kEnded;
            break;
        }
        if (step == SerialBodyReader::Step::kFull) {
            end = BodyEnd::kFull;
            break;
        }
    }
    if (shortened) serial_restore_timeouts(handle);
    return end;
}

Status receive_serial(const Link& link, uint8_t* reply, std::size_t room) {
    const ReaderHandle handle = link.handle;
    const uint8_t check_mode = link.check_mode;
    const uint32_t allowed = serial_reply_deadline_ms(link);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A reader sends its reply back to back: the whole frame has a deadline as well as
        // each byte, so a line that drips bytes ends like a silent one.
        const uint32_t deadline = platform::tick_ms() + allowed;
        const int first = serial_get_byte(handle);
        if (first < 0) return kTimeout;  // the reader is silent
        if (first != kStx) continue;
        serial_put_byte(handle, kDle);  // go-ahead

        SerialBodyReader body;
        const BodyEnd end = read_body(handle, body, deadline);
        if (end == BodyEnd::kLate) return kTimeout;
        if (end != BodyEnd::kEnded) continue;  // read failed or no end within the buffer
        const std::span<const uint8_t> b = body.body();
        if (capturing()) capture_serial_reply(handle, b);
        if (!serial_body_valid(b, check_mode)) {
            serial_put_byte(handle, kNak);
            continue;
        }
        serial_put_byte(handle, kDle);  // acknowledged also when the status is not 0
        platform::serial_reply_settled(handle);
        if (b[1] != 0) return b[1];
        copy_reply(b.data() + 3, b[2], reply, room);
        return kOk;
    }
    // Three failed attempts are a damaged reply, never a byte of the frame taken as the
    // reader's status.
    return kCheck;
}

Status receive_hid(const Link& link, uint8_t* reply, std::size_t room) {
    uint8_t frame[256] = {};
    Status result = kOk;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = hid_get_frame(link, frame);
        if (result != kOk) continue;
        const HidReply kind = classify_hid_reply(std::span<const uint8_t, 256>(frame, 256));
        if (kind == HidReply::kNoLead) continue;
        if (kind == HidReply::kDamaged) return kCheck;  // final: nothing more is tried
        if (frame[2] != 0) return frame[2];
        copy_reply(frame + 4, frame[3], reply, room);
        return kOk;
    }
    // A last report that was read but did not start with the lead byte leaves 0, which would
    // read as success without data: it is reported as a damaged reply.
    return result != kOk ? result : kCheck;
}
}  // namespace

Status link_send(ReaderHandle handle, uint8_t command, uint8_t length, const uint8_t* payload) {
    if (handle == 0) return kNoHandle;
    Link* link = find_link(handle);
    if (!link) return kTimeout;  // not a reader of ours: nothing is done with the handle
    const uint8_t sequence = link->sequence++;
    count_frame();
    const std::span<const uint8_t> data(payload, length);
    if (trace_command) trace_command(command, payload, length);
    const Status status = link->kind == kLinkHid ? send_hid(*link, sequence, command, data)
                                                 : send_serial(*link, sequence, command, data);
    if (status != kOk && trace_reply) trace_reply(status, nullptr, 0);  // nothing will follow
    return status;
}

Status link_receive(ReaderHandle handle, uint8_t* reply, std::size_t room) {
    if (handle == 0) return kNoHandle;
    const Link* link = find_link(handle);
    if (!link) return kTimeout;  // not a reader of ours: nothing is done with the handle
    const Status status = link->kind == kLinkHid ? receive_hid(*link, reply, room)
                                                 : receive_serial(*link, reply, room);
    if (status != kOk && trace_reply) trace_reply(status, nullptr, 0);  // success traced above
    return status;
}

Status link_receive(ReaderHandle handle, Reply& reply) {
    reply.count = 0;
    reply.status = link_receive(handle, reply.data.data(), reply.data.size());
    if (reply.status == kOk) reply.count = reply_length;
    return reply.status;
}

Status command(ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload, Reply& reply) {
    reply.count = 0;
    reply.status = kOk;
    if (payload.size() > kMaxPayload) return reply.status = kRange;
    const Status sent =
        link_send(handle, code, static_cast<uint8_t>(payload.size()), payload.data());
    if (sent != kOk) return reply.status = sent;
    return link_receive(handle, reply);
}

int32_t link_kind_of(ReaderHandle handle) {
    const Link* link = find_link(handle);
    return link ? link->kind : -1;
}

void reset_link_state_for_tests() {
    reset_registry_for_tests();
    reply_length = 0;
}

}  // namespace kq::link
