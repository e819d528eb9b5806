// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/NtfyTransport.h"

#include <openssl/rand.h>

#include <cstdio>
#include <vector>

namespace brelt {

namespace {

// Turns one alert into a list of HTTP requests and runs them in order through a single operation
// object. send() puts the text first and one request per image after it, then hands the list to
// SendOperation, which starts each request from the completion of the one before. The first error,
// or the end of the list, is reported through the caller's completion. With an empty topic no
// request is made, and the error arrives through the clock instead.
std::string priority(AlertUrgency urgency) {
    switch (urgency) {
    case AlertUrgency::normal:
        return "3";
    case AlertUrgency::high:
        return "4";
    case AlertUrgency::critical:
        return "5";
    }
    // Reached only by a value outside the three enumerators, which is sent like a normal alert.
    return "3";
}

// One send: the requests go out strictly one after another; cancel() aborts the one in flight.
class SendOperation final : public Cancellable, public std::enable_shared_from_this<SendOperation> {
public:
    SendOperation(std::shared_ptr<HTTPPosting> http, std::vector<HTTPRequest> requests,
                  TransportCompletion completion)
        : http_(std::move(http))
        , requests_(std::move(requests))
        , completion_(std::move(completion)) {}

    // With a text and two images index_ runs through 0, 1 and 2; the call that finds it at 3
    // reports success.
    void next() {
        if (finished_) {
            return;
        }
        if (index_ == requests_.size()) {
            finish(std::nullopt);
            return;
        }
        // The callback shares ownership, so the operation lives until its answer even if the
        // caller drops the handle.
        auto self = shared_from_this();
        current_ = http_->perform(requests_[index_], [self](std::optional<AlertTransportError> error) {
            self->current_.reset();
            if (error) {
                self->finish(error);
                return;
            }
            ++self->index_;
            self->next();
        });
    }

    void finishLater(std::shared_ptr<AlarmClock> clock, AlertTransportError error) {
        auto self = shared_from_this();
        // Going through the clock lets send() return its handle before the caller's completion
        // runs.
        pending_ = clock->schedule(0, [self, error] { self->finish(error); });
    }

    void cancel() override {
        if (finished_) {
            return;
        }
        // The request in flight completes with network, which ends the send.
        if (auto current = current_) {
            // The local copy keeps the request alive if cancelling runs its completion at once,
            // since that resets current_.
            current->cancel();
        }
    }

private:
    void finish(std::optional<AlertTransportError> error) {
        if (finished_) {
            return;
        }
        // Set before the completion runs, so that a cancel() or a second finish() made from inside
        // it does nothing.
        finished_ = true;
        pending_.reset();
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) {
            completion(error);
        }
    }

    std::shared_ptr<HTTPPosting> http_;
    std::vector<HTTPRequest> requests_;
    TransportCompletion completion_;
    std::size_t index_ = 0;
    std::shared_ptr<Cancellable> current_;
    std::shared_ptr<ScheduledWork> pending_;
    bool finished_ = false;
};

} // namespace

NtfyTransport::NtfyTransport(std::string topic, std::shared_ptr<HTTPPosting> http, std::string server,
                             std::optional<std::string> authToken, std::shared_ptr<AlarmClock> clock)
    : topic_(std::move(topic))
    , http_(std::move(http))
    , server_(std::move(server))
    , authToken_(std::move(authToken))
    , clock_(std::move(clock)) {}

std::optional<std::string> NtfyTransport::generateTopic() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::nullopt;
    }
    std::string topic;
    // Two digits and the terminator. Padding turns byte 10 into "0a", which keeps the topic at 32
    // characters.
    char buf[3];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        topic += buf;
    }
    return topic;
}

// "a/b" becomes "a%2Fb" and ".." becomes "%2E%2E", while "..." stays as it is because only one or
// two dots have a special meaning. Empty text gives an empty segment.
std::string NtfyTransport::pathSegment(const std::string& text) {
    // "." and ".." are unreserved too, but a URL resolver reads them as "this folder" and "the folder above".
    const bool dotsOnly =
        !text.empty() && text.find_first_not_of('.') == std::string::npos && text.size() <= 2;
    std::string out;
    // Unsigned, so that a byte above 127 prints as two digits, such as "%C3", instead of a
    // sign-extended number.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || (c == '.' && !dotsOnly) || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string NtfyTransport::topicURL() const {
    std::string base = server_;
    // However many slashes end the server's address, exactly one separates it from the topic.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + pathSegment(topic_);
}

std::shared_ptr<Cancellable> NtfyTransport::send(const AlertPayload& payload,
                                                 TransportCompletion completion) {
    if (topic_.empty()) {
        auto operation =
            std::make_shared<SendOperation>(http_, std::vector<HTTPRequest>{}, std::move(completion));
        operation->finishLater(clock_, AlertTransportError::notConfigured());
        return operation;
    }
    const std::string url = topicURL();
    std::map<std::string, std::string> auth;
    if (authToken_) {
        auth["Authorization"] = "Bearer " + *authToken_;
    }
    std::vector<HTTPRequest> requests;
    HTTPRequest message{url, "POST", auth, Bytes(payload.body.begin(), payload.body.end())};
    message.headers["Title"] = payload.title;
    message.headers["Priority"] = priority(payload.urgency);
    message.headers["Tags"] = "rotating_light";
    if (!payload.clickURL.empty()) {
        message.headers["Click"] = payload.clickURL;
    }
    std::string actions;
    for (const auto& link : payload.links) {
        // Two links give "view, A, urlA; view, B, urlB": the separator is put before each link but
        // the first.
        actions += (actions.empty() ? "" : "; ") + std::string("view, ") + link.label + ", " + link.url;
    }
    if (!actions.empty()) {
        message.headers["Actions"] = actions;
    }
    requests.push_back(std::move(message));
    for (std::size_t i = 0; i < payload.images.size(); ++i) {
        HTTPRequest attachment{url, "PUT", auth, payload.images[i]};
        attachment.headers["Filename"] = "alarm-" + std::to_string(i + 1) + ".jpg";
        requests.push_back(std::move(attachment));
    }
    auto operation = std::make_shared<SendOperation>(http_, std::move(requests), std::move(completion));
    // Started only once a shared_ptr owns the operation, because next() calls shared_from_this().
    operation->next();
    return operation;
}

} // namespace brelt
