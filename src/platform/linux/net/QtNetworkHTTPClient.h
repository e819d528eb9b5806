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

    std::shared_ptr<Cancellable> fetch(const HTTPRequest& request, FetchCompletion completion) override;

private:
    int transferTimeoutMs_;
    int totalTimeoutMs_;
    // Deleted on a later turn of the main loop: the last owner may let go of this client from inside a
    // reply's own completion, and a reply must not be destroyed while it reports.
    struct DeleteLater {
        void operator()(QNetworkAccessManager* manager) const;
    };
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager_;
};

} // namespace brelt
