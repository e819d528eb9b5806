// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Time.h"

#include <functional>
#include <memory>

namespace brelt {

class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    // Prevents the work from running if it has not started yet; afterwards, and on work that ran, it does
    // nothing.
    virtual void cancel() = 0;
};

// Time and delayed work. Work runs once, on the main thread, never inside the call that schedules it.
// Dropping the handle does not cancel the work.
class AlarmClock {
public:
    using Work = std::function<void()>;

    virtual ~AlarmClock() = default;
    virtual Timestamp now() const = 0;
    virtual std::shared_ptr<ScheduledWork> schedule(double afterSeconds, Work work) = 0;
};

} // namespace brelt
