// The single-instance test: a lock file held in the program directory while the program runs.
// Two installations in two directories run side by side; a lock left by a crashed copy (its
// process is gone) does not block the next start.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace wp {

class InstanceLock {
public:
    // True when this is the only running copy for the directory; the lock is held from then on.
    bool acquire(const QString& programDir);

private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace wp
