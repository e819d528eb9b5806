// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"

#include <memory>
#include <optional>
#include <string>

namespace brelt {

// Publishes alerts to a topic on an ntfy server: one POST with the text, then one PUT per photograph
// (Filename: alarm-1.jpg, alarm-2.jpg, …), all to the topic's URL, one after another. The first failure ends
// the send; photographs already delivered stay delivered.
class NtfyTransport final : public AlertTransport {
public:
    NtfyTransport(std::string topic, std::shared_ptr<HTTPPosting> http, std::string server,
                  std::optional<std::string> authToken, std::shared_ptr<AlarmClock> clock);

    // 16 random bytes as 32 lower-case hexadecimal digits; nothing when the random source fails.
    static std::optional<std::string> generateTopic();

    std::string identifier() const override { return "ntfy"; }
    bool isConfigured() const override { return !topic_.empty(); }
    std::shared_ptr<Cancellable> send(const AlertPayload& payload, TransportCompletion completion) override;

    // Percent-encodes all but the unreserved characters (and a topic that is only dots), so that the text is
    // always exactly one path segment.
    static std::string pathSegment(const std::string& text);
    // The server's base URL followed by the topic as one path segment.
    std::string topicURL() const;
    const std::string& topic() const { return topic_; }
    const std::string& server() const { return server_; }

private:
    std::string topic_;
    std::shared_ptr<HTTPPosting> http_;
    std::string server_;
    std::optional<std::string> authToken_;
    std::shared_ptr<AlarmClock> clock_;
};

} // namespace brelt
