// Conversions between the Win32 HANDLE and the 32-bit handle value the library passes around.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace kq::platform {

// The library is a 32-bit module: a HANDLE is exactly the 32-bit value callers hold.
static_assert(sizeof(HANDLE) == sizeof(Handle), "kovax_qj is built for 32-bit Windows only");

inline Handle to_handle(HANDLE h) {
    return static_cast<Handle>(reinterpret_cast<intptr_t>(h));
}
inline HANDLE to_native(Handle h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

}  // namespace kq::platform
