// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogindSleepAssertion.h"

#include "Logind.h"

namespace brelt {

LogindSleepAssertion::LogindSleepAssertion(QDBusConnection bus)
    : bus_(std::move(bus)) {}

Expected<void, SleepAssertionError> LogindSleepAssertion::acquire(const std::string& reason) {
    if (isHeld()) {
        return {};
    }
    std::int32_t lastFailure = -1;
    for (const char* what : {"idle", "sleep"}) {
        auto result = logind::inhibit(bus_, QString::fromLatin1(what), QString::fromStdString(reason),
                                      QStringLiteral("block"));
        if (result.fd) {
            ids_.push_back(std::move(result.fd));
        } else {
            lastFailure = result.status;
        }
    }
    if (ids_.empty()) {
        return unexpected(SleepAssertionError{lastFailure});
    }
    return {};
}

} // namespace brelt
