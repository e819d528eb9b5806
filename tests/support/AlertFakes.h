// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelt::testing {

// An HTTP client that records requests and answers them on the clock's next turn, as scripted.
class FakeHTTP final : public HTTPPosting {
public:
    explicit FakeHTTP(std::shared_ptr<AlarmClock> clock)
        : clock_(std::move(clock)) {}

    std::shared_ptr<Cancellable> fetch(const HTTPRequest& request, FetchCompletion completion) override {
        requests.push_back(request);
        std::optional<AlertTransportError> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        Bytes body;
        if (responder) {
            auto [error, text] = responder(request);
            answer = error;
            body.assign(text.begin(), text.end());
        }
        auto pending = std::make_shared<Pending>();
        pending->completion = std::move(completion);
        pending->work = clock_->schedule(delay, [pending, answer, body] { pending->complete(answer, body); });
        return pending;
    }

    std::vector<HTTPRequest> requests;
    std::deque<std::optional<AlertTransportError>> answers; // in request order; success when empty
    // When set, it answers every request instead of `answers`: the error (none: success) and the body.
    std::function<std::pair<std::optional<AlertTransportError>, std::string>(const HTTPRequest&)> responder;
    double delay = 0;

private:
    struct Pending final : Cancellable {
        void cancel() override {
            if (auto scheduled = work.lock()) {
                scheduled->cancel();
            }
            complete(AlertTransportError::network(), {});
        }
        void complete(std::optional<AlertTransportError> answer, const Bytes& body) {
            auto c = std::move(completion);
            completion = nullptr;
            work.reset();
            if (c) {
                c(answer, answer ? Bytes() : body);
            }
        }
        FetchCompletion completion;
        // Weak: the clock holds the work, and the work holds this request until it answers.
        std::weak_ptr<ScheduledWork> work;
    };
    std::shared_ptr<AlarmClock> clock_;
};

// The scheduled messages of an ntfy server, for FakeHTTP::responder: kept as a current server keeps them (one
// per sequence ID: publishing again replaces) or as an older one (every publish adds one). Messages without a
// delay are answered and forgotten.
struct FakeNtfyScheduler {
    struct Message {
        std::string topicURL;
        std::string sequenceId;
        std::string text;
        std::map<std::string, std::string> headers;
    };
    bool replaces = true;
    std::optional<AlertTransportError> failure; // every request fails so while set
    std::vector<Message> scheduled;
    // The sender's daily allowance: every publish taken counts, and once it is spent a publish is refused as
    // ntfy refuses it (429, 42908). The account endpoint tells it; without one it tells no daily limit.
    std::optional<long long> quota;
    long long taken = 0;

    std::pair<std::optional<AlertTransportError>, std::string> answer(const HTTPRequest& r) {
        if (failure) {
            return {failure, {}};
        }
        if (r.method == "GET" && r.url.ends_with("/v1/account")) {
            const long long limit = quota.value_or(0);
            return {std::nullopt, R"({"limits":{"basis":"ip","messages":)" + std::to_string(limit) +
                                      R"(},"stats":{"messages":)" + std::to_string(taken) +
                                      R"(,"messages_remaining":)" +
                                      std::to_string(std::max(0LL, limit - taken)) + "}}"};
        }
        if (r.method == "POST" || r.method == "PUT") {
            if (quota && taken >= *quota) {
                return {AlertTransportError::rejected(429, 42908), {}};
            }
            ++taken;
        }
        const std::string poll = "/json?poll=1&scheduled=1";
        if (r.method == "GET" && r.url.ends_with(poll)) {
            const std::string topic = r.url.substr(0, r.url.size() - poll.size());
            std::string lines;
            for (const auto& m : scheduled) {
                if (m.topicURL == topic) {
                    lines += R"({"event":"message","message":")" + m.text + "\"}\n";
                }
            }
            return {std::nullopt, lines};
        }
        const auto slash = r.url.rfind('/');
        const std::string topic = r.url.substr(0, slash);
        const std::string id = r.url.substr(slash + 1);
        const auto same = [&](const Message& m) { return m.topicURL == topic && m.sequenceId == id; };
        if (r.method == "DELETE") {
            return {std::erase_if(scheduled, same) ? std::nullopt
                                                   : std::optional(AlertTransportError::rejected(404)),
                    {}};
        }
        if (!r.headers.contains("In")) {
            return {std::nullopt, "{}"};
        }
        if (replaces) {
            std::erase_if(scheduled, same);
        }
        scheduled.push_back(
            {topic, id, r.body ? std::string(r.body->begin(), r.body->end()) : "", r.headers});
        return {std::nullopt, "{}"};
    }
    std::size_t count(const std::string& sequenceIdPrefix) const {
        return std::count_if(scheduled.begin(), scheduled.end(),
                             [&](const Message& m) { return m.sequenceId.starts_with(sequenceIdPrefix); });
    }
};

// A transport that records payloads and completes them when told.
class FakeTransport final : public AlertTransport {
public:
    std::string identifier() const override { return "fake"; }
    bool isConfigured() const override { return configured; }
    std::shared_ptr<Cancellable> send(const AlertPayload& payload, TransportCompletion completion) override {
        auto handle = std::make_shared<Handle>();
        handle->completion = std::move(completion);
        sent.push_back({payload, handle});
        return handle;
    }

    struct Handle final : Cancellable {
        void cancel() override {
            cancelled = true;
            finish(AlertTransportError::network());
        }
        void finish(std::optional<AlertTransportError> error) {
            auto c = std::move(completion);
            completion = nullptr;
            if (c) {
                c(error);
            }
        }
        bool cancelled = false;
        TransportCompletion completion;
    };
    struct Sent {
        AlertPayload payload;
        std::shared_ptr<Handle> handle;
    };

    bool configured = true;
    std::vector<Sent> sent;
};

} // namespace brelt::testing
