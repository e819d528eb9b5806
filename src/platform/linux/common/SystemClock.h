// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"

namespace brelt {

// Wall-clock time and delayed work on Qt's main loop. Delays are measured on a monotonic clock (precise
// single-shot timers), so changing the system time neither hastens nor postpones scheduled work.
class SystemClock final : public AlarmClock {
public:
    Timestamp now() const override;
    std::shared_ptr<ScheduledWork> schedule(double afterSeconds, Work work) override;
};

} // namespace brelt
