// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/LogindLidSwitch.h"

#include "session/Logind.h"

#include <utility>

namespace brelt {

// Holds logind's lid inhibitor through one descriptor, which doubles as the held flag: hold does
// nothing while it is valid, release nothing while it is not.
LogindLidSwitch::LogindLidSwitch(QDBusConnection systemBus)
    : bus_(std::move(systemBus)) {}

bool LogindLidSwitch::hold(const std::string& why) {
    if (fd_.valid()) {
        return true;
    }
    fd_ = logind::inhibit(bus_, QStringLiteral("handle-lid-switch"), QString::fromStdString(why),
                          QStringLiteral("block"))
              .fd;
    return fd_.valid();
}

void LogindLidSwitch::release(bool suspendIfShut) {
    if (!fd_.valid()) {
        return;
    }
    // Closed first, so that our own block is gone before logind is asked to act.
    fd_.reset();
    if (suspendIfShut) {
        logind::followLidSetting(bus_);
    }
}

} // namespace brelt
