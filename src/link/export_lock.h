// How every export that takes a reader handle reaches its reader: the guard resolves the
// handle's link and holds that reader's lock for all the export's exchanges (composite
// exports too: the lock is recursive). Exports on other readers run at the same time; a
// handle without a link takes no lock, and its exchanges fail without touching it.
#pragma once

#include "link/link.h"
#include "link/reader_lock.h"

namespace kq::link {

// The lock of the link of `handle`, taken; or nullptr (nothing taken) for a handle with no link.
ReaderLock* lock_link(ReaderHandle handle);

class ExportLock {
  public:
    explicit ExportLock(ReaderHandle handle) : lock_(lock_link(handle)) {}
    ~ExportLock() {
        if (lock_) lock_->unlock();
    }
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;

  private:
    ReaderLock* lock_;
};

}  // namespace kq::link
