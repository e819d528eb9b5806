// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SystemClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <limits>

namespace brelt {

namespace {

// The work lives here until it runs or is cancelled; the timer's callback and the handle share it, so
// dropping the handle leaves the work scheduled.
struct PendingWork {
    AlarmClock::Work work;
};

class SystemScheduledWork final : public ScheduledWork {
public:
    explicit SystemScheduledWork(std::shared_ptr<PendingWork> pending)
        : pending_(std::move(pending)) {}
    void cancel() override {
        // Drops what the work captured at once instead of when the timer would have fired.
        pending_->work = nullptr;
    }

private:
    std::shared_ptr<PendingWork> pending_;
};

int delayMilliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    const double ms = std::ceil(seconds * 1000.0);
    constexpr double most = static_cast<double>(std::numeric_limits<int>::max());
    return ms >= most ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

} // namespace

Timestamp SystemClock::now() const {
    return std::chrono::system_clock::now();
}

std::shared_ptr<ScheduledWork> SystemClock::schedule(double afterSeconds, Work work) {
    auto pending = std::make_shared<PendingWork>(PendingWork{std::move(work)});
    QTimer::singleShot(delayMilliseconds(afterSeconds), Qt::PreciseTimer, QCoreApplication::instance(),
                       [pending] {
                           // Taken out first: the work may schedule more work or cancel its own handle.
                           auto work = std::move(pending->work);
                           pending->work = nullptr;
                           if (work) {
                               work();
                           }
                       });
    return std::make_shared<SystemScheduledWork>(std::move(pending));
}

} // namespace brelt
