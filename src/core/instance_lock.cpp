#include "core/instance_lock.h"

namespace wp {

bool InstanceLock::acquire(const QString& programDir) {
    lock_ = std::make_unique<QLockFile>(programDir + QStringLiteral("WIREPOST.LCK"));
    // A lock never goes stale by age, only when the process that holds it is gone: a copy
    // that has run for hours still holds its lock.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return true;
    lock_.reset();
    return false;
}

}  // namespace wp
