// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace brelt {

// Holds back a requested system sleep while `shouldDefer` says so.
class SleepDeferring {
public:
    virtual ~SleepDeferring() = default;
    // Replaces an earlier registration (answering a held-back sleep first).
    virtual void start(std::function<bool()> shouldDefer) = 0;
    // Lets a held-back sleep proceed, unregisters and forgets the callback.
    virtual void stop() = 0;
};

// Told when the computer is about to sleep and when it has woken.
class SystemSleepObserving {
public:
    virtual ~SystemSleepObserving() = default;
    virtual void startObserving(std::function<void()> onWillSleep, std::function<void()> onDidWake) = 0;
    virtual void stop() = 0;
};

// Told each time the owner unlocks the login session, and each time it locks (whoever locked it).
class ScreenUnlockObserving {
public:
    virtual ~ScreenUnlockObserving() = default;
    virtual void startObserving(std::function<void()> onUnlock, std::function<void()> onLock) = 0;
    void startObserving(std::function<void()> onUnlock) { startObserving(std::move(onUnlock), nullptr); }
    virtual void stop() = 0;
};

} // namespace brelt
