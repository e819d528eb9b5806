// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace brelt {

// Runs `work` (when there is any) on a later turn of the main loop, unless `context` is gone by then: the
// keep-awake helpers complete every operation this way, also those with nothing to wait for.
inline void later(QObject* context, std::function<void()> work) {
    if (work) {
        QTimer::singleShot(0, context, std::move(work));
    }
}

} // namespace brelt
