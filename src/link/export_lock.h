// The process-wide lock that makes each export one atomic step: every export that talks to
// a reader holds it for all its exchanges (composite exports too; it is recursive, so an
// export may call another export).
#pragma once

#include <mutex>

#include "platform/lock.h"

namespace kq::link {

platform::Lock& export_mutex();

class ExportLock {
  public:
    ExportLock() : lock_(export_mutex()) {}
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;

  private:
    std::lock_guard<platform::Lock> lock_;
};

}  // namespace kq::link
