// Conversions between the Win32 HANDLE and the 32-bit handle value the library passes around.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace kq::platform {

// A ReaderHandle is 32 bits on 32-bit and 64-bit Windows alike. On 64-bit Windows a kernel
// handle is 64 bits wide but always representable in 32 (Windows keeps handles
// sign-extendable so that 32-bit and 64-bit processes can share them), so the value handed
// out is the HANDLE truncated to 32 bits, and each use sign-extends it back to a HANDLE;
// INVALID_HANDLE_VALUE stays -1 both ways. On 32-bit Windows both conversions are identities.
static_assert(sizeof(Handle) == 4 && sizeof(HANDLE) >= sizeof(Handle));

inline Handle to_handle(HANDLE h) {
    return static_cast<Handle>(reinterpret_cast<intptr_t>(h));
}
inline HANDLE to_native(Handle h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

}  // namespace kq::platform
