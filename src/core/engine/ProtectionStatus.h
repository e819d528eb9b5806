// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Capability.h"
#include "engine/TriggerID.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace brelt {

// Whether any trigger could catch a theft right now, and the warning to show when none can.
class ProtectionStatus {
public:
    enum class Kind { nothingCanFireNow, protectedNow, nothingEnabled };

    explicit ProtectionStatus(const std::vector<std::shared_ptr<Trigger>>& triggers);
    static ProtectionStatus nothingCanFireNow(std::unordered_set<TriggerID> blocked);
    static ProtectionStatus protectedNow();
    static ProtectionStatus nothingEnabled();

    Kind kind() const { return kind_; }
    const std::unordered_set<TriggerID>& blocked() const { return blocked_; }

    std::optional<std::string> warning() const;
    // The triggers' own hints take the place of the usual words for their kind.
    static std::string blockedMessage(const std::unordered_set<TriggerID>& blocked,
                                      const std::vector<std::pair<TriggerID, std::string>>& ownHints = {});

    bool operator==(const ProtectionStatus& other) const {
        return kind_ == other.kind_ && blocked_ == other.blocked_;
    }

private:
    ProtectionStatus(Kind kind, std::unordered_set<TriggerID> blocked);

    Kind kind_;
    std::unordered_set<TriggerID> blocked_;
    std::vector<std::pair<TriggerID, std::string>> ownHints_;
};

} // namespace brelt
