// SPDX-License-Identifier: GPL-3.0-or-later
#include "security/PasscodeHasher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace brelt::PasscodeHasher {

namespace {

// OpenSSL reports failure as a zero return; the error queue's code, when there is one, is the status we pass
// on.
std::int32_t opensslStatus() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // The mask keeps the status from being negative, so -1 can only mean that the queue gave no
    // usable code.
    const auto status = static_cast<std::int32_t>(code & 0x7fffffff);
    return status != 0 ? status : -1;
}

} // namespace

// A fresh salt for each record makes two records of the same passcode differ. RAND_bytes succeeds
// only with 1; a partly filled salt is never returned.
Expected<Bytes, PasscodeError> randomSalt() {
    Bytes salt(saltLength);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        return unexpected(PasscodeError::cryptoFailure(opensslStatus()));
    }
    return salt;
}

// OpenSSL takes the lengths as int, so the password, salt and key sizes must fit one. The key
// buffer is sized beforehand because the call writes exactly that many bytes.
Expected<Bytes, PasscodeError> pbkdf2Sha256(const std::string& password, const Bytes& salt, int rounds,
                                            std::size_t length) {
    Bytes key(length);
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                     static_cast<int>(salt.size()), rounds, EVP_sha256(),
                                     static_cast<int>(length), key.data());
    if (ok != 1) {
        return unexpected(PasscodeError::cryptoFailure(opensslStatus()));
    }
    return key;
}

// makeRecord() and matches() both derive through here. The record stores neither the iteration
// count nor the lengths, so changing those constants makes existing records stop matching.
Expected<Bytes, PasscodeError> hash(const std::string& passcode, const Bytes& salt) {
    return pbkdf2Sha256(passcode, salt, iterations, keyLength);
}

Expected<Bytes, PasscodeError> makeRecord(const std::string& passcode) {
    auto salt = randomSalt();
    if (!salt) {
        return unexpected(salt.error());
    }
    auto key = hash(passcode, salt.value());
    if (!key) {
        return unexpected(key.error());
    }
    // The salt is moved out only after the key was derived from it. Bytes 0 to 15 are then the
    // salt and 16 to 47 the key.
    Bytes record = std::move(salt.value());
    record.insert(record.end(), key.value().begin(), key.value().end());
    return record;
}

bool matches(const std::string& passcode, const Bytes& record) {
    // Checked before slicing, so the reads below stay inside the record.
    if (record.size() != recordLength) {
        return false;
    }
    const Bytes salt(record.begin(), record.begin() + saltLength);
    const auto computed = hash(passcode, salt);
    // A failed derivation looks the same to the caller as a wrong passcode.
    if (!computed || computed.value().size() != keyLength) {
        return false;
    }
    unsigned difference = 0;
    for (std::size_t i = 0; i < keyLength; ++i) {
        // Equal bytes add nothing, while 0x41 against 0x43 sets bit 0x02, which no later byte can
        // clear.
        difference |= static_cast<unsigned>(computed.value()[i] ^ record[saltLength + i]);
    }
    return difference == 0;
}

} // namespace brelt::PasscodeHasher
