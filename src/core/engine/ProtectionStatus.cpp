// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ProtectionStatus.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace brelt {

namespace {

struct Hint {
    const char* trigger;
    const char* text;
};

// blockedMessage walks this table rather than the unordered blocked set, so the charger words come
// before the lid words whatever order the set has.
constexpr Hint hints[] = {
    {"power", "plug the charger in"},
    {"lid", "open the lid further"},
};

} // namespace

ProtectionStatus::ProtectionStatus(Kind kind, std::unordered_set<TriggerID> blocked)
    : kind_(kind)
    , blocked_(std::move(blocked)) {}

ProtectionStatus::ProtectionStatus(const std::vector<std::shared_ptr<Trigger>>& triggers)
    : kind_(Kind::nothingEnabled) {
    std::unordered_set<TriggerID> active;
    for (const auto& trigger : triggers) {
        if (!trigger->isActive()) {
            continue;
        }
        // One active trigger that can fire settles the result, and the rest are not asked. Hints
        // gathered from blocked triggers earlier in the list are dropped, since there is no longer
        // anything to warn about.
        if (trigger->canFireNow()) {
            kind_ = Kind::protectedNow;
            blocked_.clear();
            ownHints_.clear();
            return;
        }
        active.insert(trigger->id());
        if (auto hint = trigger->blockedHint()) {
            ownHints_.emplace_back(trigger->id(), std::move(*hint));
        }
    }
    // Reached only when no active trigger can fire. An empty set means none was active, and kind_
    // keeps its initial nothingEnabled.
    if (active.empty()) {
        ownHints_.clear();
    } else {
        kind_ = Kind::nothingCanFireNow;
        blocked_ = std::move(active);
    }
}

ProtectionStatus ProtectionStatus::nothingCanFireNow(std::unordered_set<TriggerID> blocked) {
    return ProtectionStatus(Kind::nothingCanFireNow, std::move(blocked));
}
ProtectionStatus ProtectionStatus::protectedNow() {
    return ProtectionStatus(Kind::protectedNow, {});
}
ProtectionStatus ProtectionStatus::nothingEnabled() {
    return ProtectionStatus(Kind::nothingEnabled, {});
}

std::optional<std::string> ProtectionStatus::warning() const {
    switch (kind_) {
    case Kind::protectedNow:
        return std::nullopt;
    case Kind::nothingEnabled:
        return "Nothing is watching. Turn on a trigger in Settings, or this will not catch a theft.";
    case Kind::nothingCanFireNow:
        return blockedMessage(blocked_, ownHints_);
    }
    return std::nullopt;
}

// With power and lid blocked and no own hints the result is "Plug the charger in and open the lid
// further to arm, or switch on another trigger in Settings." If lid brings its own hint, its table
// words are skipped and the hint follows the charger words.
std::string ProtectionStatus::blockedMessage(const std::unordered_set<TriggerID>& blocked,
                                             const std::vector<std::pair<TriggerID, std::string>>& ownHints) {
    std::string joined;
    const auto add = [&joined](const std::string& text) {
        if (!joined.empty()) {
            joined += " and ";
        }
        joined += text;
    };
    for (const auto& hint : hints) {
        const TriggerID id(hint.trigger);
        const bool hasOwn =
            std::any_of(ownHints.begin(), ownHints.end(), [&id](const auto& own) { return own.first == id; });
        if (blocked.contains(id) && !hasOwn) {
            add(hint.text);
        }
    }
    // Own hints keep the order of the vector, and one whose trigger is not in blocked is left out.
    for (const auto& [id, text] : ownHints) {
        if (blocked.contains(id)) {
            add(text);
        }
    }
    if (joined.empty()) {
        return "Nothing can fire right now. Switch on another trigger in Settings.";
    }
    // The early return above guarantees a first character. The cast to unsigned char is needed
    // because toupper is undefined for negative char values, which bytes of non-ASCII text can be.
    joined[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(joined[0])));
    return joined + " to arm, " + "or switch on another trigger in Settings.";
}

} // namespace brelt
