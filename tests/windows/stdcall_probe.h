// Calls a function through its address with 32-bit arguments, the way a stdcall caller does,
// and measures how far the stack pointer moved across the call.
#pragma once

#include <cstdint>

extern "C" {
// Pushes args[count-1] ... args[0], calls fn, and stores in *esp_moved the stack pointer after
// the call minus the one before the pushes: 0 when the callee popped its own arguments.
// Returns EAX (the result of any export, 16-bit results in its low half).
uint32_t kq_probe_call(const void* fn, const uint32_t* args, uint32_t count, int32_t* esp_moved);
}
