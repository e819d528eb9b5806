// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/LogindSleepWatchers.h"

#include "common/DBusSignal.h"
#include "session/Logind.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace brelt {

namespace {

// Logind's D-Bus signals are turned here into plain callbacks about sleep and screen lock. Both
// sleep classes go through this helper, which passes on a PrepareForSleep message only if it
// carries exactly one bool: true before sleep, false after waking. The deferrer also holds a delay
// inhibitor and decides on each announcement whether to let go of it, while the unlock observer
// listens to property changes of one session object. In all three, a start first stops what ran
// before, so restarting replaces the callbacks.
std::unique_ptr<DBusSignalSubscription> watchPrepareForSleep(const QDBusConnection& bus,
                                                             std::function<void(bool)> handler) {
    return std::make_unique<DBusSignalSubscription>(
        bus, logind::service, logind::managerPath, logind::managerInterface,
        QStringLiteral("PrepareForSleep"), [handler = std::move(handler)](const QDBusMessage& message) {
            const auto args = message.arguments();
            if (args.size() == 1 && args.constFirst().typeId() == QMetaType::Bool) {
                handler(args.constFirst().toBool());
            }
        });
}

} // namespace

LogindSleepDeferrer::LogindSleepDeferrer(QDBusConnection bus)
    : bus_(std::move(bus)) {}

LogindSleepDeferrer::~LogindSleepDeferrer() {
    stop();
}

void LogindSleepDeferrer::start(std::function<bool()> shouldDefer) {
    stop();
    shouldDefer_ = std::move(shouldDefer);
    // Subscribed before the delay is taken, so that no delay is held without a listener that could
    // release it.
    subscription_ = watchPrepareForSleep(bus_, [this](bool starting) { prepareForSleep(starting); });
    takeDelay();
}

void LogindSleepDeferrer::stop() {
    // Closing the delay lets a held-back sleep go ahead.
    delay_.reset();
    pending_ = false;
    subscription_.reset();
    shouldDefer_ = nullptr;
}

void LogindSleepDeferrer::takeDelay() {
    // A delay still held is kept, so a wake after a deferred sleep does not take a second one.
    if (!delay_) {
        delay_ = logind::inhibit(bus_, QStringLiteral("sleep"),
                                 QStringLiteral("Brelt is guarding this computer"), QStringLiteral("delay"))
                     .fd;
    }
}

void LogindSleepDeferrer::prepareForSleep(bool starting) {
    if (starting) {
        // Without a predicate the answer is false, and the sleep is not held back.
        const bool defer = shouldDefer_ ? shouldDefer_() : false;
        if (defer) {
            // The descriptor stays open here, which is what holds the sleep back; the flag lasts
            // until the wake signal or stop().
            pending_ = true;
        } else {
            delay_.reset();
        }
        return;
    }
    pending_ = false;
    // Letting a sleep through closed the descriptor, so the next sleep can only be delayed if a
    // new one is taken now.
    takeDelay();
}

LogindSleepObserver::LogindSleepObserver(QDBusConnection bus)
    : bus_(std::move(bus)) {}

LogindSleepObserver::~LogindSleepObserver() = default;

void LogindSleepObserver::startObserving(std::function<void()> onWillSleep, std::function<void()> onDidWake) {
    stop();
    onWillSleep_ = std::move(onWillSleep);
    onDidWake_ = std::move(onDidWake);
    subscription_ = watchPrepareForSleep(bus_, [this](bool starting) {
        // A copy, because stop() empties both members and the callback may call it.
        auto callback = starting ? onWillSleep_ : onDidWake_;
        if (callback) {
            callback();
        }
    });
}

void LogindSleepObserver::stop() {
    subscription_.reset();
    onWillSleep_ = nullptr;
    onDidWake_ = nullptr;
}

LogindScreenUnlockObserver::LogindScreenUnlockObserver(QDBusConnection bus)
    : bus_(std::move(bus)) {}

LogindScreenUnlockObserver::~LogindScreenUnlockObserver() = default;

void LogindScreenUnlockObserver::startObserving(std::function<void()> onUnlock,
                                                std::function<void()> onLock) {
    stop();
    onUnlock_ = std::move(onUnlock);
    onLock_ = std::move(onLock);
    sessionPath_ = logind::findSessionPath(bus_).value_or(QString());
    if (sessionPath_.isEmpty()) {
        return; // no session to watch: unlocking cannot disarm, the passcode still can
    }
    subscription_ = std::make_unique<DBusSignalSubscription>(
        bus_, logind::service, sessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), [this](const QDBusMessage& message) {
            const auto args = message.arguments();
            // The signal covers every interface on the session's path; its first argument names
            // the one that changed, its second maps property names to new values.
            if (args.size() < 2 || args.at(0).toString() != logind::sessionInterface) {
                return;
            }
            const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
            const auto it = changed.constFind(QStringLiteral("LockedHint"));
            // Other properties change too: a map with only IdleHint, for example, ends here.
            if (it == changed.constEnd()) {
                return;
            }
            QVariant value = *it;
            // A value may still be wrapped in a D-Bus variant, and the type check below needs the
            // bare bool.
            if (value.canConvert<QDBusVariant>()) {
                value = value.value<QDBusVariant>().variant();
            }
            if (value.typeId() != QMetaType::Bool) {
                return;
            }
            // A copy: the callback may stop this observer.
            auto callback = value.toBool() ? onLock_ : onUnlock_;
            if (callback) {
                callback();
            }
        });
}

void LogindScreenUnlockObserver::stop() {
    subscription_.reset();
    onUnlock_ = nullptr;
    onLock_ = nullptr;
}

} // namespace brelt
