// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets/SecretServiceTopicStore.h"

#include "alerts/NtfyTransport.h"
#include "common/Utf8.h"

namespace brelt {

// Keeps one text topic in a Secret Service item. Reads sort it into found, missing or unreadable.
// Creation starts from such a read, generates a new topic, deletes what is stored and only then
// writes.
SecretServiceTopicStore::SecretServiceTopicStore(std::string service)
    : item_(std::move(service), "ntfy-topic", "Brelt phone alert topic", "text/plain") {}

TopicRead SecretServiceTopicStore::readTopic() {
    const auto read = item_.read();
    if (read.status == SecretStatus::itemNotFound) {
        return TopicRead::notFound();
    }
    if (read.status != SecretStatus::ok) {
        return TopicRead::unreadable(read.status);
    }
    std::string text(read.bytes.begin(), read.bytes.end());
    // Empty or malformed text is reported as unreadable with status 0, not as missing;
    // topicCreatingIfNeeded tries to replace it either way.
    if (text.empty() || !isValidUtf8(text)) {
        return TopicRead::unreadable(0);
    }
    return TopicRead::found(std::move(text));
}

std::optional<std::string> SecretServiceTopicStore::topicCreatingIfNeeded() {
    const TopicRead read = readTopic();
    if (read.kind == TopicRead::Kind::found) {
        return read.topic;
    }
    // Generated before anything is deleted, so a failure here leaves the stored item untouched.
    auto topic = NtfyTransport::generateTopic();
    if (!topic) {
        return std::nullopt;
    }
    // An item that cannot be deleted (a locked keyring) stays as it is: it may hold the phone's pairing.
    const auto removed = item_.remove();
    if (removed != SecretStatus::ok && removed != SecretStatus::itemNotFound) {
        return std::nullopt;
    }
    // A topic that could not be stored is not handed out.
    if (item_.write(Bytes(topic->begin(), topic->end())) != SecretStatus::ok) {
        return std::nullopt;
    }
    return topic;
}

bool SecretServiceTopicStore::reset() {
    const auto removed = item_.remove();
    return removed == SecretStatus::ok || removed == SecretStatus::itemNotFound;
}

} // namespace brelt
