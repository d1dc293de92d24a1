// The lock type of one reader's link (and of the registry of links): the one place it is
// named, so that a platform lock can take its place.
#pragma once

#include <mutex>

namespace kq::link {

// Recursive: a composite export calls other exports on the same reader under its lock.
using ReaderLock = std::recursive_mutex;

}  // namespace kq::link
