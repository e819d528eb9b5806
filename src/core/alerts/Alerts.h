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

struct AlertPayload {
    std::string title;
    std::string body;
    AlertUrgency urgency = AlertUrgency::normal;
    Timestamp occurredAt;
    std::vector<Bytes> images; // JPEGs, in the order to send them
    bool operator==(const AlertPayload&) const = default;
};

struct AlertTransportError {
    enum class Kind { rejected, notConfigured, network };
    Kind kind = Kind::network;
    int status = 0; // the HTTP status, for rejected

    static AlertTransportError rejected(int status) { return {Kind::rejected, status}; }
    static AlertTransportError notConfigured() { return {Kind::notConfigured, 0}; }
    static AlertTransportError network() { return {Kind::network, 0}; }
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
    // The answer's body, up to `bodyLimit` bytes (a longer answer is cut there), when the status was 2xx.
    using FetchCompletion = std::function<void(std::optional<AlertTransportError>, const Bytes& body)>;
    static constexpr std::size_t bodyLimit = 1 << 20;

    virtual ~HTTPPosting() = default;
    // Success is an answer with a status from 200 to 299. An aborted request completes with network.
    virtual std::shared_ptr<Cancellable> fetch(const HTTPRequest& request, FetchCompletion completion) = 0;
    // The same, for callers that need no body.
    std::shared_ptr<Cancellable> perform(const HTTPRequest& request, TransportCompletion completion) {
        return fetch(request, [completion = std::move(completion)](std::optional<AlertTransportError> error,
                                                                   const Bytes&) {
            if (completion) {
                completion(error);
            }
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
