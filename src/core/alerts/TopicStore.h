// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brelt {

// What reading the stored topic gave. "Unreadable" is not "absent": an item may exist that cannot be read now
// (a locked keyring), and minting a new topic then would cut the paired phone off.
struct TopicRead {
    enum class Kind { found, unreadable, notFound };
    Kind kind = Kind::notFound;
    std::string topic; // found: never empty
    std::int32_t status =
        0; // unreadable: the store's status, 0 for an item that is not a non-empty UTF-8 text

    static TopicRead found(std::string topic) { return {Kind::found, std::move(topic), 0}; }
    static TopicRead unreadable(std::int32_t status) { return {Kind::unreadable, {}, status}; }
    static TopicRead notFound() { return {Kind::notFound, {}, 0}; }
    bool operator==(const TopicRead&) const = default;
};

class TopicStoring {
public:
    virtual ~TopicStoring() = default;
    virtual TopicRead readTopic() = 0;
    // The stored topic, or a new one stored in place of whatever was there; nothing on failure.
    virtual std::optional<std::string> topicCreatingIfNeeded() = 0;
    // True when no topic item remains.
    virtual bool reset() = 0;

    std::string readTopicValue() {
        const TopicRead read = readTopic();
        return read.kind == TopicRead::Kind::found ? read.topic : std::string();
    }
};

// What to do with phone alerts at start-up, given the owner's switch and the stored topic.
struct AlertStartupDecision {
    enum class Kind { use, mint, pauseUnreadable, leaveOff };
    Kind kind = Kind::leaveOff;
    std::string topic; // for use

    static AlertStartupDecision decide(bool preferenceEnabled, const TopicRead& read) {
        if (!preferenceEnabled) {
            return {Kind::leaveOff, {}};
        }
        switch (read.kind) {
        case TopicRead::Kind::found:
            return {Kind::use, read.topic};
        case TopicRead::Kind::unreadable:
            return {Kind::pauseUnreadable, {}};
        case TopicRead::Kind::notFound:
            return {Kind::mint, {}};
        }
        return {Kind::leaveOff, {}};
    }
    bool operator==(const AlertStartupDecision&) const = default;
};

} // namespace brelt
