// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/AlarmClock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace brelt::testing {

// A clock that only moves when told. Work runs in deadline order (scheduling order among equal deadlines),
// and `now` is the work's deadline while it runs, so work scheduled from work lands where a real loop would
// put it.
class ManualClock final : public AlarmClock {
public:
    explicit ManualClock(Timestamp start = Timestamp(std::chrono::seconds(1'700'000'000)))
        : now_(start) {}

    Timestamp now() const override { return now_; }
    void setNow(Timestamp t) { now_ = t; }

    std::shared_ptr<ScheduledWork> schedule(double afterSeconds, Work work) override {
        auto entry = std::make_shared<Entry>();
        entry->deadline = addSeconds(now_, afterSeconds > 0 ? afterSeconds : 0);
        entry->work = std::move(work);
        entry->sequence = nextSequence_++;
        entry->delay = afterSeconds;
        pending_.emplace(Key{entry->deadline, entry->sequence}, entry);
        scheduledDelays.push_back(afterSeconds);
        return std::make_shared<Handle>(entry);
    }

    // Runs every piece of work that is due by now + seconds, then sets now to that time.
    void advance(double seconds) {
        const Timestamp target = addSeconds(now_, seconds);
        while (!pending_.empty() && pending_.begin()->first.deadline <= target) {
            auto entry = pending_.begin()->second;
            pending_.erase(pending_.begin());
            if (entry->deadline > now_) {
                now_ = entry->deadline;
            }
            auto work = std::move(entry->work);
            entry->work = nullptr;
            entry->ran = true;
            if (work) {
                work();
            }
        }
        if (target > now_) {
            now_ = target;
        }
    }

    // Runs the work that is due now (the zero-delay tasks), including what it schedules for now.
    void runDue() { advance(0); }

    // Pending work that has not been cancelled.
    std::size_t pendingCount() const {
        std::size_t n = 0;
        for (const auto& [key, entry] : pending_) {
            n += entry->work ? 1 : 0;
        }
        return n;
    }

    // Every delay ever passed to schedule, in call order.
    std::vector<double> scheduledDelays;

private:
    struct Entry {
        Timestamp deadline;
        std::uint64_t sequence = 0;
        double delay = 0;
        Work work;
        bool ran = false;
    };
    struct Key {
        Timestamp deadline;
        std::uint64_t sequence;
        bool operator<(const Key& other) const {
            return deadline != other.deadline ? deadline < other.deadline : sequence < other.sequence;
        }
    };
    class Handle final : public ScheduledWork {
    public:
        explicit Handle(std::shared_ptr<Entry> entry)
            : entry_(std::move(entry)) {}
        void cancel() override { entry_->work = nullptr; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    Timestamp now_;
    std::uint64_t nextSequence_ = 0;
    std::multimap<Key, std::shared_ptr<Entry>> pending_;
};

} // namespace brelt::testing

namespace brelt::testing {

// A clock whose handles ignore cancel(): work runs as work already in flight would, to show that it copes.
class CancelIgnoringClock final : public AlarmClock {
public:
    explicit CancelIgnoringClock(std::shared_ptr<ManualClock> inner)
        : inner_(std::move(inner)) {}
    Timestamp now() const override { return inner_->now(); }
    std::shared_ptr<ScheduledWork> schedule(double afterSeconds, Work work) override {
        inner_->schedule(afterSeconds, std::move(work));
        struct Ignored final : ScheduledWork {
            void cancel() override {}
        };
        return std::make_shared<Ignored>();
    }

private:
    std::shared_ptr<ManualClock> inner_;
};

} // namespace brelt::testing
