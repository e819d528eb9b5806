// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Bytes.h"
#include "engine/Time.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

enum class AlertUrgency { normal, high, critical };

std::string rawValue(AlertUrgency urgency);
std::optional<AlertUrgency> alertUrgency(const std::string& raw);

// A button on the phone's notification that opens a page.
struct AlertLink {
    std::string label;
    std::string url; // no commas or semicolons: it travels in a list
    bool operator==(const AlertLink&) const = default;
};

struct AlertPayload {
    std::string title;
    std::string body;
    AlertUrgency urgency = AlertUrgency::normal;
    Timestamp occurredAt;
    std::vector<Bytes> images; // JPEGs, in the order to send them
    std::string clickURL;      // opened when the notification is tapped; empty: none
    std::vector<AlertLink> links;
    bool operator==(const AlertPayload&) const = default;
};

struct AlertTransportError {
    // truncated: a 2xx answer whose body was longer than the caller may read; the request itself succeeded.
    enum class Kind { rejected, notConfigured, network, truncated };
    Kind kind = Kind::network;
    int status = 0; // the HTTP status, for rejected and truncated
    int code =
        0; // the server's own error code from a rejection's body (ntfy's 42908: no messages left today)

    static AlertTransportError rejected(int status, int code = 0) { return {Kind::rejected, status, code}; }
    static AlertTransportError notConfigured() { return {Kind::notConfigured, 0, 0}; }
    static AlertTransportError network() { return {Kind::network, 0, 0}; }
    static AlertTransportError truncated(int status) { return {Kind::truncated, status, 0}; }
    // The server refuses for now because too much was sent: a quota or a rate limit.
    bool isRateLimit() const { return kind == Kind::rejected && status == 429; }
    bool operator==(const AlertTransportError&) const = default;
};

struct HTTPRequest {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<Bytes> body; // none sends no body
    bool operator==(const HTTPRequest&) const = default;
};

// A handle on asynchronous work: cancel() prevents it or aborts it.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

// Asynchronous operations complete later on the main thread, never inside the call that starts them; nothing
// means success.
using TransportCompletion = std::function<void(std::optional<AlertTransportError>)>;

class HTTPPosting {
public:
    // The answer's body when the status was 2xx; an answer longer than `bodyLimit` bytes completes with
    // truncated and no body.
    using FetchCompletion = std::function<void(std::optional<AlertTransportError>, const Bytes& body)>;
    static constexpr std::size_t bodyLimit = 1 << 20;

    virtual ~HTTPPosting() = default;
    // Success is an answer with a status from 200 to 299. An aborted request completes with network.
    virtual std::shared_ptr<Cancellable> fetch(const HTTPRequest& request, FetchCompletion completion) = 0;
    // The same, for callers that need no body.
    std::shared_ptr<Cancellable> perform(const HTTPRequest& request, TransportCompletion completion) {
        return fetch(request, [completion = std::move(completion)](std::optional<AlertTransportError> error,
                                                                   const Bytes&) {
            if (!completion) {
                return;
            }
            // The server took the request; only its answer was more than anybody reads.
            if (error && error->kind == AlertTransportError::Kind::truncated) {
                error.reset();
            }
            completion(error);
        });
    }
};

class AlertTransport {
public:
    virtual ~AlertTransport() = default;
    virtual std::string identifier() const = 0;
    virtual bool isConfigured() const = 0;
    virtual std::shared_ptr<Cancellable> send(const AlertPayload& payload,
                                              TransportCompletion completion) = 0;
};

} // namespace brelt
