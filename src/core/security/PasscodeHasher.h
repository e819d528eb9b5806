// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Bytes.h"
#include "engine/Expected.h"
#include "engine/PasscodeStoring.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brelt {

// The stored form of a passcode: 16 random salt bytes followed by PBKDF2-HMAC-SHA256(passcode, salt, 210000
// iterations, 32 bytes). The passcode's UTF-8 bytes enter as given: no trimming, folding or normalisation.
namespace PasscodeHasher {

inline constexpr std::size_t saltLength = 16;
inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t recordLength = saltLength + keyLength;
inline constexpr int iterations = 210000;

Expected<Bytes, PasscodeError> randomSalt();
Expected<Bytes, PasscodeError> hash(const std::string& passcode, const Bytes& salt);
Expected<Bytes, PasscodeError> makeRecord(const std::string& passcode);
// Compares every byte whatever the first difference, so the time taken tells nothing about the record.
bool matches(const std::string& passcode, const Bytes& record);

// PBKDF2-HMAC-SHA256 with any iteration count and length, for known-answer checks.
Expected<Bytes, PasscodeError> pbkdf2Sha256(const std::string& password, const Bytes& salt, int rounds,
                                            std::size_t length);

} // namespace PasscodeHasher

} // namespace brelt
