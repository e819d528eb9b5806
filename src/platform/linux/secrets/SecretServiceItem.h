// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

// Statuses of Secret Service operations. Item-not-found keeps the value callers compare against; the others
// are ours.
namespace SecretStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t serviceUnavailable = -26001; // no Secret Service on the session bus
inline constexpr std::int32_t locked = -26002;             // the collection is locked; we never ask to unlock
inline constexpr std::int32_t operationFailed = -26003;    // the service refused or failed the call
} // namespace SecretStatus

// One item in the Secret Service's default collection, identified by the attributes service and account.
// Nothing here ever asks the service to unlock or shows a prompt: a locked collection is reported as such.
class SecretServiceItem {
public:
    struct Read {
        std::int32_t status = SecretStatus::ok; // ok: `bytes` holds the secret
        std::vector<std::uint8_t> bytes;
    };

    SecretServiceItem(std::string service, std::string account, std::string label, std::string contentType);

    Read read() const;
    // Replaces the secret of the existing item in place, or adds the item to the default collection.
    std::int32_t write(const std::vector<std::uint8_t>& bytes) const;
    // Deletes every matching item; itemNotFound when there was none.
    std::int32_t remove() const;

private:
    std::string service_;
    std::string account_;
    std::string label_;
    std::string contentType_;
};

} // namespace brelt
