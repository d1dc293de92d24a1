// What the POSIX platform files share: the registry of descriptors the library opened and has
// not closed, and the helpers one file defines for the others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::platform {

// A handle is a descriptor, and a stale or foreign handle may be a descriptor of the
// application's own (a log file that got the number of a closed port, standard output): the
// library does I/O on, and closes, only descriptors registered here. Serial ports register
// in serial_open; HID devices join with DescriptorKind::kHid when they are opened. The
// registry grows as ports are opened, so there is no limit on open devices of its own.
enum class DescriptorKind : uint8_t { kSerial, kHid };

// Records `fd` as the library's own, with the path it was opened by (cut to fit; for the
// open report); false only when no memory was left for it.
bool register_descriptor(int fd, DescriptorKind kind, const char* path = nullptr);
// Forgets `fd` (before it is closed).
void release_descriptor(int fd);
// True when `fd` was registered with `kind` and not released.
bool owns_descriptor(int fd, DescriptorKind kind);
// True when `fd` was registered with any kind and not released.
bool owns_descriptor(int fd);
// The path `fd` of `kind` was registered with; false when it is not ours or `room` is short.
bool descriptor_path(int fd, DescriptorKind kind, char* out, std::size_t room);

// Descriptor 0 (free when the process closed its standard input) is the handle that means
// no reader, so an open that got it moves to another number; -1 when that fails.
int off_zero(int fd);

// The process holding a flock() lock on the file of `fd`, or of `path`, from /proc/locks;
// 0 when unknown. The lock names the holder even where another process (a terminal's
// other side) has the device open too.
int lock_holder(int fd);
int lock_holder(const char* path);

// Any baud rate through termios2 (baud_linux.cpp).
bool set_any_baud(int fd, unsigned baud);

// Asks a serial driver to hand on received bytes at once (baud_linux.cpp); a refusal is
// harmless.
void request_low_latency(int fd);

}  // namespace kq::platform
