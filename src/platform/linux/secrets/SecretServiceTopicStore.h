// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/TopicStore.h"
#include "secrets/SecretServiceItem.h"

namespace brelt {

// The ntfy topic that pairs this computer with the owner's phone, kept in the Secret Service. A locked
// collection reads as unreadable, never as absent, and nothing here ever asks to unlock.
class SecretServiceTopicStore final : public TopicStoring {
public:
    explicit SecretServiceTopicStore(std::string service = "com.tavrinel.brelt");

    TopicRead readTopic() override;
    std::optional<std::string> topicCreatingIfNeeded() override;
    bool reset() override;

    std::optional<std::string> topic() {
        auto read = readTopic();
        return read.kind == TopicRead::Kind::found ? std::optional<std::string>(read.topic) : std::nullopt;
    }

private:
    SecretServiceItem item_;
};

} // namespace brelt
