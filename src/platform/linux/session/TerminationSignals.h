// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace brelt {

// Turns SIGTERM, SIGINT and SIGHUP into one call on the main loop, so that the process ends through the same
// path as Quit (the audio output put back first) instead of dying mid-siren. One instance per process.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
};

} // namespace brelt
