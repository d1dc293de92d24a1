// The lock and the per-thread value of lock.h: the Windows lock, and the per-thread slot of
// each system.
#include "platform/lock.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kq::platform {

namespace {
using Word = std::atomic_ref<unsigned long>;
}  // namespace

#ifdef _WIN32

// The casts of &srw_ need an SRWLOCK the size of a pointer, and a failed TlsAlloc must equal kNone
// for take_slot to notice it.
static_assert(sizeof(void*) == sizeof(SRWLOCK) && TLS_OUT_OF_INDEXES == 0xFFFFFFFFul);

void Lock::lock() {
    const DWORD self = GetCurrentThreadId();
    // A relaxed load is enough: owner_ can equal this thread's id only if this thread stored it,
    // and any other value leads to the real acquire.
    if (Word(owner_).load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
    Word(owner_).store(self, std::memory_order_relaxed);
    depth_ = 1;
}

// Never waits. Taking it again in the holding thread succeeds and needs an unlock of its own.
bool Lock::try_lock() {
    const DWORD self = GetCurrentThreadId();
    if (Word(owner_).load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (!TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_))) return false;
    Word(owner_).store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void Lock::unlock() {
    // After two lock calls, the first unlock takes depth_ from 2 to 1 and keeps the lock; the
    // second reaches 0 and releases it.
    if (--depth_ == 0) {
        // Cleared while the lock is still held: after the release, a late 0 could wipe out the
        // next holder's id.
        Word(owner_).store(0, std::memory_order_relaxed);
        ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
    }
}

namespace {
unsigned long new_slot() {
    return TlsAlloc();
}
void free_slot(unsigned long s) {
    TlsFree(s);
}
void set_slot(unsigned long s, uint8_t v) {
    // The byte is stored as the pointer value itself, so there is nothing to allocate or free per
    // thread.
    TlsSetValue(s, reinterpret_cast<void*>(uintptr_t{v}));
}
uint8_t get_slot(unsigned long s) {
    return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(TlsGetValue(s)));
}
}  // namespace

#else

namespace {
constexpr unsigned long kFailed = 0xFFFFFFFFul;
unsigned long new_slot() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return kFailed;
    return static_cast<unsigned long>(key);
}
void free_slot(unsigned long s) {
    pthread_key_delete(static_cast<pthread_key_t>(s));
}
void set_slot(unsigned long s, uint8_t v) {
    pthread_setspecific(static_cast<pthread_key_t>(s), reinterpret_cast<void*>(uintptr_t{v}));
}
uint8_t get_slot(unsigned long s) {
    return static_cast<uint8_t>(
        reinterpret_cast<uintptr_t>(pthread_getspecific(static_cast<pthread_key_t>(s))));
}
}  // namespace

#endif

ThreadByte::~ThreadByte() {
    // The exchange leaves kNone behind, so the slot is freed only once.
    const unsigned long s = Word(slot_).exchange(kNone);
    if (s != kNone) free_slot(s);
}

// Losing the race still returns true, since the winner's slot serves every thread; false means the
// system gave none.
bool ThreadByte::take_slot() {
    const unsigned long mine = new_slot();
    if (mine == kNone) return false;
    unsigned long expected = kNone;
    if (!Word(slot_).compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        free_slot(mine);  // another thread took one first
    return true;
}

ThreadByte& ThreadByte::operator=(uint8_t v) {
    // Without a slot the assignment is dropped, and reads go on giving 0.
    if (Word(slot_).load(std::memory_order_acquire) == kNone && !take_slot()) return *this;
    set_slot(Word(slot_).load(std::memory_order_acquire), v);
    return *this;
}

ThreadByte::operator uint8_t() const {
    const unsigned long s = Word(const_cast<unsigned long&>(slot_)).load(std::memory_order_acquire);
    return s == kNone ? 0 : get_slot(s);
}

}  // namespace kq::platform
