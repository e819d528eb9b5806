// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace brelt {

// The name of a trigger. The alarm attaches no meaning to the text; it is compared and hashed as given.
struct TriggerID {
    std::string rawValue;

    TriggerID() = default;
    explicit TriggerID(std::string raw)
        : rawValue(std::move(raw)) {}

    const std::string& description() const { return rawValue; }

    bool operator==(const TriggerID&) const = default;
};

} // namespace brelt

template <>
struct std::hash<brelt::TriggerID> {
    size_t operator()(const brelt::TriggerID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
