// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Expected.h"

#include <cstdint>
#include <functional>
#include <string>

namespace brelt {

struct PasscodeError {
    enum class Kind { cryptoFailure, keychain, empty };
    Kind kind = Kind::empty;
    std::int32_t status = 0; // for cryptoFailure and keychain

    static PasscodeError cryptoFailure(std::int32_t status) { return {Kind::cryptoFailure, status}; }
    static PasscodeError keychain(std::int32_t status) { return {Kind::keychain, status}; }
    static PasscodeError empty() { return {Kind::empty, 0}; }

    bool operator==(const PasscodeError&) const = default;
};

// A check of a passcode against the record as it was when the check was made; needs nothing else, so it may
// run on another thread (the key derivation takes a noticeable fraction of a second on purpose).
using PasscodeCheck = std::function<bool(const std::string& passcode)>;

class PasscodeStoring {
public:
    virtual ~PasscodeStoring() = default;
    virtual bool hasPasscode() const = 0;
    virtual Expected<void, PasscodeError> setPasscode(const std::string& passcode) = 0;
    virtual bool verify(const std::string& passcode) const = 0;
    virtual Expected<void, PasscodeError> clear() = 0;
    // Reads the record now; the check it returns says false for every passcode when there is none.
    virtual PasscodeCheck detachedCheck() const = 0;
    // While the alarm is armed the record is the one it had when arming (or the one the owner set since
    // through this store): checks go by that copy, whatever another program writes to or deletes from the
    // store.
    virtual void keepRecord(bool keep) = 0;
};

} // namespace brelt
