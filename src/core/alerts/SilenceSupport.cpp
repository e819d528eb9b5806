// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/SilenceSupport.h"

#include "alerts/NtfyTransport.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace brelt {

// An older server delivers the probes an hour later, so they must read as harmless; the lowest priority keeps
// them from making a sound.
const char* const SilenceSupportCheck::probeBody =
    "Brelt checked whether this ntfy server can warn you if your laptop goes silent. You can ignore this "
    "message.";

namespace {

SilenceSupport judge(const AlertTransportError& error) {
    if (error.isRateLimit()) {
        return SilenceSupport::rateLimited;
    }
    if (error.kind == AlertTransportError::Kind::rejected && error.status != 429 && error.status < 500) {
        return SilenceSupport::unsupported;
    }
    return SilenceSupport::unreachable;
}

} // namespace

// A check under way. Its owner keeps it until it ends; its requests' completions hold it weakly, so that a
// request that never completes (a client torn down first) leaves no cycle behind.
class SilenceSupportCheck::Run final : public Cancellable, public std::enable_shared_from_this<Run> {
public:
    Run(const std::shared_ptr<SilenceSupportCheck>& owner, std::string server, std::string topicURL,
        std::optional<std::string> authToken, std::string nonce, Completion completion)
        : owner_(owner)
        , http_(owner->http_)
        , server_(std::move(server))
        , topicURL_(std::move(topicURL))
        , authToken_(std::move(authToken))
        , nonce_(std::move(nonce))
        , completion_(std::move(completion)) {}

    void start() { publish(2); }

    // A probe that may be on the server is still cancelled: nobody should get it an hour later. A probe
    // still on its way is let arrive first, or the cancellation could overtake it.
    void cancel() override {
        completion_ = nullptr;
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        if (inFlight_ && !publishing_ && !deleting_) {
            // Reading the topic: its answer (an abort) leads to the cancellation.
            auto reading = std::move(inFlight_);
            reading->cancel();
        }
    }

private:
    using Step = void (*)(Run&, std::optional<AlertTransportError>, const Bytes&);

    HTTPRequest request(const std::string& method, const std::string& url) const {
        HTTPRequest r;
        r.method = method;
        r.url = url;
        if (authToken_) {
            r.headers["Authorization"] = "Bearer " + *authToken_;
        }
        return r;
    }
    std::string probeURL() const {
        return topicURL_ + "/" + NtfyTransport::pathSegment("brelt-probe-" + nonce_);
    }

    void send(const HTTPRequest& r, Step step) {
        std::weak_ptr<Run> weak = weak_from_this();
        inFlight_ =
            http_->fetch(r, [weak, step](std::optional<AlertTransportError> error, const Bytes& body) {
                if (auto self = weak.lock()) {
                    self->inFlight_.reset();
                    step(*self, error, body);
                }
            });
    }

    void publish(int left) {
        HTTPRequest r = request("POST", probeURL());
        r.headers["In"] = "1h";
        r.headers["Title"] = "Brelt";
        r.headers["Priority"] = "min";
        const std::string body = std::string(probeBody) + " (" + nonce_ + ")";
        r.body = Bytes(body.begin(), body.end());
        left_ = left;
        sent_ = true;
        publishing_ = true;
        send(r, [](Run& self, std::optional<AlertTransportError> error, const Bytes&) {
            self.publishing_ = false;
            if (error || self.cancelled_) {
                self.finish(error ? judge(*error) : SilenceSupport::unreachable);
                return;
            }
            if (self.left_ > 1) {
                self.publish(self.left_ - 1);
            } else {
                self.readScheduled();
            }
        });
    }

    void readScheduled() {
        send(request("GET", topicURL_ + "/json?poll=1&scheduled=1"),
             [](Run& self, std::optional<AlertTransportError> error, const Bytes& body) {
                 if (error) {
                     self.finish(judge(*error));
                     return;
                 }
                 self.finish(countProbes(body, self.nonce_) == 1 ? SilenceSupport::supported
                                                                 : SilenceSupport::unsupported);
             });
    }

    // The probe is cancelled whatever was found (a publish that failed may still have been taken), then the
    // answer is given.
    void finish(SilenceSupport support) {
        if (!sent_) {
            report(support);
            return;
        }
        sent_ = false;
        found_ = support;
        deleting_ = true;
        send(request("DELETE", probeURL()),
             [](Run& self, std::optional<AlertTransportError>, const Bytes&) { self.report(self.found_); });
    }

    void report(SilenceSupport support) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        auto owner = owner_.lock();
        if (completion && owner &&
            (support == SilenceSupport::supported || support == SilenceSupport::unsupported)) {
            owner->judgements_[server_] = {support, owner->clock_->now()};
        }
        end();
        if (completion) {
            completion(support);
        }
    }

    // Nothing more to send: the owner lets go.
    void end() {
        if (auto owner = owner_.lock()) {
            std::erase(owner->running_, shared_from_this());
        }
    }

    std::weak_ptr<SilenceSupportCheck> owner_;
    std::shared_ptr<HTTPPosting> http_;
    std::string server_;
    std::string topicURL_;
    std::optional<std::string> authToken_;
    std::string nonce_;
    Completion completion_;
    bool sent_ = false;       // a probe went out: the server may hold it
    bool publishing_ = false; // a probe is on its way
    bool deleting_ = false;
    bool cancelled_ = false;
    int left_ = 0;
    SilenceSupport found_ = SilenceSupport::unreachable;
    std::shared_ptr<Cancellable> inFlight_;
};

SilenceSupportCheck::SilenceSupportCheck(std::shared_ptr<HTTPPosting> http, std::shared_ptr<AlarmClock> clock,
                                         MakeNonce makeNonce)
    : http_(std::move(http))
    , clock_(std::move(clock))
    , makeNonce_(std::move(makeNonce)) {}

std::optional<SilenceSupport> SilenceSupportCheck::remembered(const std::string& server) const {
    const auto found = judgements_.find(server);
    if (found == judgements_.end()) {
        return std::nullopt;
    }
    const double age = secondsBetween(found->second.at, clock_->now());
    if (age < 0 || age >= rememberSeconds) {
        return std::nullopt;
    }
    return found->second.support;
}

namespace {

// Completes on a later turn of the clock with a known answer.
class Answered final : public Cancellable {
public:
    void cancel() override {
        if (work) {
            work->cancel();
        }
    }
    std::shared_ptr<ScheduledWork> work;
};

} // namespace

std::shared_ptr<Cancellable> SilenceSupportCheck::check(const std::string& server,
                                                        const std::string& topicURL,
                                                        const std::optional<std::string>& authToken,
                                                        Completion completion) {
    std::optional<SilenceSupport> known = remembered(server);
    const std::optional<std::string> nonce = known ? std::nullopt : makeNonce_();
    if (!known && !nonce) {
        // Without a random probe name the check could be fooled by an earlier probe: judge nothing.
        known = SilenceSupport::unreachable;
    }
    if (known) {
        auto answered = std::make_shared<Answered>();
        answered->work = clock_->schedule(
            0, [completion = std::move(completion), support = *known] { completion(support); });
        return answered;
    }
    auto run =
        std::make_shared<Run>(shared_from_this(), server, topicURL, authToken, *nonce, std::move(completion));
    running_.push_back(run);
    run->start();
    return run;
}

int SilenceSupportCheck::countProbes(const Bytes& answer, const std::string& nonce) {
    std::istringstream lines(std::string(answer.begin(), answer.end()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object() || message.value("event", std::string()) != "message") {
            continue;
        }
        const auto text = message.find("message");
        if (text != message.end() && text->is_string() &&
            text->get<std::string>().find(nonce) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

} // namespace brelt
