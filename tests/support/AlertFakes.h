// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
            if (work) {
                work->cancel();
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
        std::shared_ptr<ScheduledWork> work;
    };
    std::shared_ptr<AlarmClock> clock_;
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
