// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "security/LidSleep.h"
#include "session/LogindLidSwitch.h"
#include "settings/PreferenceStoring.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace brelt {

// Keeping the siren audible with the lid shut. Where logind handles the lid (GNOME, Xfce, Cinnamon, window
// managers: nobody else holds a handle-lid-switch inhibitor), a hold is logind's inhibitor for the hold time,
// and nothing needs installing: the owner's choice is kept in the preferences ("enabled.keep-awake"). Where
// another program handles the lid itself (Plasma's power management, some docks), logind's inhibitor would
// not stop it, and the sudoers helper does the work as before. Which of the two applies is found out afresh
// whenever it matters (availability, each hold, refresh); a release undoes what its hold took.
class LogindLidSleepSuppressor final : public LidSleepSuppressing {
public:
    static constexpr const char* notNeeded = "Not needed — the system lets Brelt keep the lid from sleeping";

    LogindLidSleepSuppressor(std::shared_ptr<PreferenceStoring> preferences,
                             std::shared_ptr<LidSleepSuppressing> helper,
                             QDBusConnection systemBus = QDBusConnection::systemBus(),
                             double minimumHold = 30, double maximumHold = 300);
    ~LogindLidSleepSuppressor() override;

    bool isAvailable() override;
    void hold(double seconds, std::function<void(bool taken)> completion) override;
    void release(std::function<void()> completion) override;
    std::string stateDescription() override;
    void refresh(std::function<void()> completion) override;
    void install(std::function<void(std::optional<LidInstallError>)> completion) override;
    void uninstall(std::function<void()> completion) override;

    // Whether logind handles the lid here, so that no helper is needed (as of the last refresh).
    bool logindHandlesTheLid() const { return logindHandles_; }

private:
    enum class Holder { none, logind, helper };

    bool decide();
    void endHold(bool suspendIfShut);

    std::shared_ptr<PreferenceStoring> preferences_;
    std::shared_ptr<LidSleepSuppressing> helper_;
    QDBusConnection bus_;
    double minimumHold_;
    double maximumHold_;
    bool logindHandles_ = true;
    Holder held_ = Holder::none;
    LogindLidSwitch switch_;
    std::unique_ptr<QTimer> deadline_;
    std::unique_ptr<QObject> context_; // pending completions die with it
};

} // namespace brelt
