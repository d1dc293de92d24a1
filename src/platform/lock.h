// The library's lock and its per-thread value, on the system's own primitives. On Windows
// they are an SRW lock and a TLS slot of the Win32 API rather than the C++ runtime's threads:
// mingw-w64's std::recursive_mutex and thread_local come from winpthreads and emutls, which
// leave a TLS slot and memory behind at every FreeLibrary of the DLL. No system header is
// included here (lock.cpp holds the system parts), so users of the link see no <windows.h>
// (nor the POSIX names <atomic> brings).
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <mutex>
#endif

namespace kq::platform {

// A recursive lock (Lockable, for std::lock_guard): a thread that holds it may take it again.
class Lock {
  public:
#ifdef _WIN32
    // Constant-initialised and needing no teardown: a lock at namespace scope costs nothing
    // at load or unload.
    constexpr Lock() = default;
    void lock();
    void unlock();
    bool try_lock();
#else
    Lock() = default;
    void lock() {
        m_.lock();
    }
    void unlock() {
        m_.unlock();
    }
    bool try_lock() {
        return m_.try_lock();
    }
#endif
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
#ifdef _WIN32
    void* srw_ = nullptr;      // an SRWLOCK (one pointer; SRWLOCK_INIT is null)
    unsigned long owner_ = 0;  // the holder's thread id (atomic access); no thread has id 0
    unsigned depth_ = 0;       // only the holder touches it
#else
    std::recursive_mutex m_;
#endif
};

// One byte per thread (0 in a thread that has not set it), kept in a TLS slot (Windows) or a
// thread-specific key (POSIX) taken at the first set and given back when the object is
// destroyed: for the DLL, at its unload.
class ThreadByte {
  public:
    constexpr ThreadByte() = default;
    ~ThreadByte();
    ThreadByte(const ThreadByte&) = delete;
    ThreadByte& operator=(const ThreadByte&) = delete;

    ThreadByte& operator=(uint8_t v);
    operator uint8_t() const;

  private:
    static constexpr unsigned long kNone = 0xFFFFFFFFul;  // no slot yet
    bool take_slot();
    unsigned long slot_ = kNone;  // accessed atomically
};

}  // namespace kq::platform
