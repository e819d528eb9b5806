// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Time.h"
#include "engine/TriggerID.h"

#include <functional>
#include <optional>
#include <string>

namespace brelt {

// What every trigger and response has in common. Objects with identity, shared between the model and the
// engine through std::shared_ptr, used on the main thread only.
class Capability {
public:
    virtual ~Capability() = default;

    virtual std::string identifier() const = 0;
    // Whether this machine can do it at all. The engine drops unavailable members once, when it is built.
    virtual bool isAvailable() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // Not virtual on purpose: availability is asked first, and the switch only for something available.
    bool isActive() const { return isAvailable() && isEnabled(); }
};

class Trigger : public Capability {
public:
    using OnFire = std::function<void(const TriggerID&)>;

    virtual TriggerID id() const = 0;
    std::string identifier() const override { return id().rawValue; }

    virtual double graceSeconds() const = 0;
    virtual void setGraceSeconds(double seconds) = 0;

    // Whether the trigger could detect its condition if it were started now.
    virtual bool canFireNow() const { return true; }
    // What the owner can do so that it can fire, in a few lower-case words ("plug in the key"); nothing for
    // the usual words of its kind.
    virtual std::optional<std::string> blockedHint() const { return std::nullopt; }

    // Starts watching; from then on `onFire` is called with the trigger's id, on the main thread, each time
    // the condition is met. Returns false when the trigger is not watching; the reason, if any, is the
    // trigger's own business.
    virtual bool start(OnFire onFire) = 0;
    // Stops watching and drops the callback. Harmless when not started.
    virtual void stop() = 0;
};

struct AlarmContext {
    TriggerID trigger;
    Timestamp firedAt;
    bool operator==(const AlarmContext&) const = default;
};

class Response : public Capability {
public:
    // Starts the response's effect and returns; lasting work (sound, a photograph schedule, an upload) goes
    // on in work of its own until reset. Cannot fail.
    virtual void fire(const AlarmContext& context) = 0;
    // Called when the alarm is armed with the response on: readies what firing needs, so that fire has no
    // set-up to wait for. Reset undoes it.
    virtual void prepare() {}
    // Undoes or stops what fire started. Called on every disarm, also when the response never fired.
    virtual void reset() = 0;
};

} // namespace brelt
