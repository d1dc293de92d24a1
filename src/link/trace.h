// An internal observer of the frame exchange, for tools that show every frame (kovax --trace).
// Never exported from the shared library: only programs that link the core directly see it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link.h"

namespace kq::link {

// Called by link_send with each command it is about to send (after the handle check).
using TraceCommand = void (*)(uint8_t code, const uint8_t* payload, std::size_t length);
// Called once per traced command with the exchange's result: a failure of link_send, or the
// result of link_receive; on status 0 with all N data bytes of the reply (not only the part
// that fits the caller's buffer), otherwise with the status and no data.
using TraceReply = void (*)(Status status, const uint8_t* data, std::size_t length);

// Both null at load: the exchange then costs one comparison each way.
extern TraceCommand trace_command;
extern TraceReply trace_reply;

}  // namespace kq::link
