// The lock type of one reader's link (and of the registry of links): the one place it is
// named, so that a platform lock can take its place.
#pragma once

#include "platform/lock.h"

namespace kq::link {

// Recursive: a composite export calls other exports on the same reader under its lock.
// The platform's lock: on Win32 an SRW lock, not the C++ runtime's threads.
using ReaderLock = platform::Lock;

}  // namespace kq::link
