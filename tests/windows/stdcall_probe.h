// Calls a function through its address with integer arguments, the way a C caller of the
// platform's calling convention does, and measures how far the stack pointer moved across
// the call.
#pragma once

#include <cstdint>

extern "C" {
// One argument slot: 32 bits on 32-bit Windows, 64 on x86-64 (where pointers need them).
using kq_probe_arg = uintptr_t;

// Calls fn(args[0], ..., args[count-1]) and stores in *sp_moved the stack pointer after the
// call minus the one before the arguments went on: 0 when the callee kept to the convention
// (on 32-bit Windows, a stdcall callee pops its arguments; a cdecl one leaves -4 per argument).
// Returns EAX/RAX (the result of any export, 16-bit results in its low half).
kq_probe_arg kq_probe_call(const void* fn, const kq_probe_arg* args, uint32_t count,
                           int32_t* sp_moved);
}
