// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brelt {

// Why installing the keep-awake mechanism failed. Unlike the other errors it carries the owner-visible text.
struct LidHelperError {
    enum class Kind { installFailed, registrationRefused, invalidRule, notAuthorised };
    Kind kind = Kind::installFailed;
    std::string reason; // installFailed

    static LidHelperError installFailed(std::string reason) {
        return {Kind::installFailed, std::move(reason)};
    }
    static LidHelperError registrationRefused() { return {Kind::registrationRefused, {}}; }
    static LidHelperError invalidRule() { return {Kind::invalidRule, {}}; }
    static LidHelperError notAuthorised() { return {Kind::notAuthorised, {}}; }

    std::string description() const {
        switch (kind) {
        case Kind::installFailed:
            return "The helper could not be installed: " + reason;
        case Kind::registrationRefused:
            return "The system refused to register the helper.";
        case Kind::invalidRule:
            return "The permission rule failed validation and was not installed.";
        case Kind::notAuthorised:
            return "Not authorised — the administrator prompt was cancelled or refused.";
        }
        return {};
    }
    bool operator==(const LidHelperError&) const = default;
};

// An install failure: the helper's own error, or a file error passed through as it came.
struct LidInstallError {
    std::optional<LidHelperError> helper;
    std::error_code file;

    std::string description() const { return helper ? helper->description() : file.message(); }
    bool operator==(const LidInstallError&) const = default;
};

// Keeps the computer awake, lid closed, for a bounded time. The asynchronous operations complete later on the
// main loop, never inside the call.
class LidSleepSuppressing {
public:
    virtual ~LidSleepSuppressing() = default;
    // A hold can be taken now without asking anybody (as of the last check; see refresh).
    virtual bool isAvailable() = 0;
    // About `seconds` from now sleep is allowed again even if nobody releases; yields whether the hold was
    // taken.
    virtual void hold(double seconds, std::function<void(bool taken)> completion) = 0;
    virtual void release(std::function<void()> completion) = 0;
    virtual std::string stateDescription() = 0;
    // Checks again, in the background, what isAvailable and stateDescription report; completes once they do.
    virtual void refresh(std::function<void()> completion) = 0;
    // May ask the owner for an administrator password.
    virtual void install(std::function<void(std::optional<LidInstallError>)> completion) = 0;
    virtual void uninstall(std::function<void()> completion) = 0;
};

// Keeps a shut lid from suspending the computer while held (the lid is then the lid trigger's to see), and
// lets it suspend again when let go.
class LidSwitchHolding {
public:
    virtual ~LidSwitchHolding() = default;
    // Takes the hold unless it is held already; false when the system refused.
    virtual bool hold(const std::string& why) = 0;
    // Lets go; with `suspendIfShut`, a laptop whose lid is shut meanwhile (and that is not docked) is asked
    // to suspend now: it was asked once, at the closing, and refused.
    virtual void release(bool suspendIfShut) = 0;
    virtual bool isHeld() const = 0;
};

namespace LidSleepSuppression {

inline const std::vector<double> holdChoices = {30, 60, 120, 300};
inline constexpr double maximumHold = 60;

inline double clampHold(double seconds) {
    if (!(seconds >= 30)) {
        return 30; // NaN included
    }
    return seconds > 300 ? 300 : seconds;
}

inline std::string label(double forHold) {
    if (forHold < 60) {
        return std::to_string(static_cast<long long>(std::trunc(forHold))) + " seconds";
    }
    if (forHold == 60) {
        return "1 minute";
    }
    return std::to_string(static_cast<long long>(std::trunc(forHold / 60))) + " minutes";
}

} // namespace LidSleepSuppression

} // namespace brelt
