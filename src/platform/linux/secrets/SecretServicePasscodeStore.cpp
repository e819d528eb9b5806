// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets/SecretServicePasscodeStore.h"

#include "desktop/SystemJournal.h"
#include "security/PasscodeHasher.h"

#include <syslog.h>

namespace brelt {

SecretServicePasscodeStore::SecretServicePasscodeStore(std::string service, std::string account)
    : item_(std::move(service), std::move(account), "Brelt disarm passcode", "application/octet-stream") {}

// Reads the item and keeps what it holds; true when there is a record to go by (read now, or kept).
bool SecretServicePasscodeStore::known() const {
    auto read = item_.read();
    if (kept_) {
        // Armed: any program that can reach the keyring could plant a record of a code it chose, or delete
        // it. The copy from arming decides; a change is only written down, once.
        const bool changed =
            read.status == SecretStatus::itemNotFound ||
            (read.status == SecretStatus::ok && (!lastRecord_ || read.bytes != *lastRecord_));
        if (changed && !changeNoticed_) {
            changeNoticed_ = true;
            writeJournal(
                LOG_WARNING, "passcode",
                "The passcode record in the keyring was changed or removed while the alarm was armed; the "
                "passcode from arming stays in force until the alarm is disarmed.");
        }
        return lastRecord_.has_value();
    }
    if (read.status == SecretStatus::ok) {
        lastRecord_ = std::move(read.bytes);
    } else if (read.status == SecretStatus::itemNotFound) {
        lastRecord_.reset();
    }
    return lastRecord_.has_value();
}

bool SecretServicePasscodeStore::hasPasscode() const {
    return known();
}

Expected<void, PasscodeError> SecretServicePasscodeStore::setPasscode(const std::string& passcode) {
    if (passcode.empty()) {
        return unexpected(PasscodeError::empty());
    }
    auto record = PasscodeHasher::makeRecord(passcode);
    if (!record) {
        return unexpected(record.error());
    }
    const std::int32_t status = item_.write(record.value());
    if (status != SecretStatus::ok) {
        return unexpected(PasscodeError::keychain(status));
    }
    lastRecord_ = std::move(record.value());
    return {};
}

bool SecretServicePasscodeStore::verify(const std::string& passcode) const {
    return known() && PasscodeHasher::matches(passcode, *lastRecord_);
}

PasscodeCheck SecretServicePasscodeStore::detachedCheck() const {
    if (!known()) {
        return [](const std::string&) { return false; };
    }
    return [record = *lastRecord_](const std::string& passcode) {
        return PasscodeHasher::matches(passcode, record);
    };
}

void SecretServicePasscodeStore::keepRecord(bool keep) {
    if (keep && !kept_) {
        (void)known();
    }
    kept_ = keep;
    changeNoticed_ = false;
}

Expected<void, PasscodeError> SecretServicePasscodeStore::clear() {
    const std::int32_t status = item_.remove();
    if (status != SecretStatus::ok && status != SecretStatus::itemNotFound) {
        return unexpected(PasscodeError::keychain(status));
    }
    lastRecord_.reset();
    return {};
}

} // namespace brelt
