// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SecretServiceItem.h"
#include "engine/PasscodeStoring.h"

#include <string>

namespace brelt {

// The disarm passcode's salted PBKDF2 record, kept as a binary secret in the Secret Service. Caches nothing:
// every call goes to the service. A locked collection or a failed read counts as no passcode.
class SecretServicePasscodeStore final : public PasscodeStoring {
public:
    explicit SecretServicePasscodeStore(std::string service = "com.tavrinel.brelt",
                                        std::string account = "disarm-passcode");

    bool hasPasscode() const override;
    Expected<void, PasscodeError> setPasscode(const std::string& passcode) override;
    bool verify(const std::string& passcode) const override;
    Expected<void, PasscodeError> clear() override;

private:
    SecretServiceItem item_;
};

} // namespace brelt
