// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecretServicePasscodeStore.h"

#include "security/PasscodeHasher.h"

namespace brelt {

// Keeps one passcode record in a Secret Service item and checks entered passcodes against it.
// setPasscode builds the whole record before it writes, so an empty passcode or a failed hash
// leaves the stored record as it was. verify reads the record afresh and leaves the comparison to
// PasscodeHasher.
SecretServicePasscodeStore::SecretServicePasscodeStore(std::string service, std::string account)
    : item_(std::move(service), std::move(account), "Brelt disarm passcode", "application/octet-stream") {}

bool SecretServicePasscodeStore::hasPasscode() const {
    return item_.read().status == SecretStatus::ok;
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
    return {};
}

bool SecretServicePasscodeStore::verify(const std::string& passcode) const {
    const auto read = item_.read();
    // The status is tested first, so a failed read never reaches the comparison.
    return read.status == SecretStatus::ok && PasscodeHasher::matches(passcode, read.bytes);
}

Expected<void, PasscodeError> SecretServicePasscodeStore::clear() {
    const std::int32_t status = item_.remove();
    // An item that is already gone counts as cleared, so clearing twice succeeds.
    if (status != SecretStatus::ok && status != SecretStatus::itemNotFound) {
        return unexpected(PasscodeError::keychain(status));
    }
    return {};
}

} // namespace brelt
