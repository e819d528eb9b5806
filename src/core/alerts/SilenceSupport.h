// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"
#include "engine/AlarmClock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt {

enum class SilenceSupport {
    supported,   // a message published again under its sequence ID replaces the scheduled one
    unsupported, // the server adds a second message, keeps none, or refuses
    unreachable, // no answer we can judge by: the network, a server error, an answer too long to read
    rateLimited, // the server refuses for now: today's messages are spent, or too many requests
};

// Whether a server can keep the went-silent message: an older server answers success to a scheduled message
// published again under the same sequence ID but adds a second one, and the phone would be flooded later. The
// check publishes a scheduled probe twice, reads the topic's scheduled messages, expects one, and cancels it.
// A judgement is remembered per server for a day; unreachable and rateLimited are not remembered. Main thread
// only.
class SilenceSupportCheck final : public std::enable_shared_from_this<SilenceSupportCheck> {
public:
    using Completion = std::function<void(SilenceSupport)>;
    using MakeNonce = std::function<std::optional<std::string>()>;
    static constexpr double rememberSeconds = 24 * 3600;
    static const char* const probeBody;

    SilenceSupportCheck(std::shared_ptr<HTTPPosting> http, std::shared_ptr<AlarmClock> clock,
                        MakeNonce makeNonce);

    // `server` is the base URL the judgement is remembered under; `topicURL` the topic the probe goes to.
    // The completion runs later on the main loop, never inside the call, and not at all once cancelled.
    std::shared_ptr<Cancellable> check(const std::string& server, const std::string& topicURL,
                                       const std::optional<std::string>& authToken, Completion completion);
    // The judgement made in the last day, if any.
    std::optional<SilenceSupport> remembered(const std::string& server) const;

    // How many scheduled messages in an answer to `…/json?poll=1&scheduled=1` carry the nonce.
    static int countProbes(const Bytes& answer, const std::string& nonce);

private:
    class Run;
    struct Judgement {
        SilenceSupport support;
        Timestamp at;
    };
    std::shared_ptr<HTTPPosting> http_;
    std::shared_ptr<AlarmClock> clock_;
    MakeNonce makeNonce_;
    std::map<std::string, Judgement> judgements_;
    std::vector<std::shared_ptr<Run>> running_;
};

} // namespace brelt
