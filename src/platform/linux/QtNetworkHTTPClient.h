// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alerts/Alerts.h"

#include <memory>

class QNetworkAccessManager;

namespace brelt {

// HTTP over Qt Network. A request is aborted after `timeoutSeconds` without progress or twice that in all; an
// aborted or cancelled request completes with network. Nothing is kept on disk: no cache, cookies in memory.
class QtNetworkHTTPClient final : public HTTPPosting {
public:
    explicit QtNetworkHTTPClient(double timeoutSeconds = 15);
    ~QtNetworkHTTPClient() override;

    std::shared_ptr<Cancellable> perform(const HTTPRequest& request, TransportCompletion completion) override;

private:
    int transferTimeoutMs_;
    int totalTimeoutMs_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace brelt
