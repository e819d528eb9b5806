// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"
#include "security/SleepAndUnlock.h"

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace brelt {

class DBusSignalSubscription;

// Holds a logind "sleep" delay inhibitor while started. When sleep is requested it asks `shouldDefer` once:
// false releases the delay at once and the computer sleeps; true keeps holding it until stop(). logind itself
// caps a delay (InhibitDelayMaxSec, 5 s by default); the block inhibitor of the armed alarm is what keeps the
// computer awake for longer.
class LogindSleepDeferrer final : public SleepDeferring {
public:
    explicit LogindSleepDeferrer(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindSleepDeferrer() override;

    void start(std::function<bool()> shouldDefer) override;
    void stop() override;

    bool holdsDelay() const { return delay_.valid(); }
    bool sleepPending() const { return pending_; }

private:
    void prepareForSleep(bool starting);
    void takeDelay();

    QDBusConnection bus_;
    std::unique_ptr<DBusSignalSubscription> subscription_;
    std::function<bool()> shouldDefer_;
    UniqueFd delay_;
    bool pending_ = false;
};

// Reports logind's PrepareForSleep: true before the computer sleeps, false after it woke.
class LogindSleepObserver final : public SystemSleepObserving {
public:
    explicit LogindSleepObserver(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindSleepObserver() override;

    void startObserving(std::function<void()> onWillSleep, std::function<void()> onDidWake) override;
    void stop() override;

private:
    QDBusConnection bus_;
    std::unique_ptr<DBusSignalSubscription> subscription_;
    std::function<void()> onWillSleep_;
    std::function<void()> onDidWake_;
};

// Reports each unlock of this process's login session: logind's LockedHint of the session turning false.
class LogindScreenUnlockObserver final : public ScreenUnlockObserving {
public:
    explicit LogindScreenUnlockObserver(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindScreenUnlockObserver() override;

    using ScreenUnlockObserving::startObserving;
    void startObserving(std::function<void()> onUnlock, std::function<void()> onLock) override;
    void stop() override;

    // The session watched since the last start, for diagnostics.
    const QString& sessionPath() const { return sessionPath_; }

private:
    QDBusConnection bus_;
    std::unique_ptr<DBusSignalSubscription> subscription_;
    std::function<void()> onUnlock_;
    std::function<void()> onLock_;
    QString sessionPath_;
};

} // namespace brelt
