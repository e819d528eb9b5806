// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/PasscodeStoring.h"
#include "secrets/SecretServiceItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// The disarm passcode's salted PBKDF2 record, kept as a binary secret in the Secret Service. Every call asks
// the service first; the last record read or written is also kept in memory (the salted hash, never the
// passcode), because password managers lock their collection when the session locks — exactly when the owner
// must be able to silence the siren with the passcode. A locked or unreachable collection answers from that
// copy; an item that is gone drops it.
class SecretServicePasscodeStore final : public PasscodeStoring {
public:
    explicit SecretServicePasscodeStore(std::string service = "com.tavrinel.brelt",
                                        std::string account = "disarm-passcode");

    bool hasPasscode() const override;
    Expected<void, PasscodeError> setPasscode(const std::string& passcode) override;
    bool verify(const std::string& passcode) const override;
    Expected<void, PasscodeError> clear() override;
    PasscodeCheck detachedCheck() const override;
    void keepRecord(bool keep) override;

private:
    bool known() const;

    SecretServiceItem item_;
    mutable std::optional<std::vector<std::uint8_t>> lastRecord_;
    bool kept_ = false;
    mutable bool changeNoticed_ = false;
};

} // namespace brelt
