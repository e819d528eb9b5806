// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Expected.h"

#include <cstdint>
#include <string>

namespace brelt {

struct SleepAssertionError {
    std::int32_t status = 0; // the platform's return code (assertionFailed)
    bool operator==(const SleepAssertionError&) const = default;
};

// Keeps the computer from going to sleep on its own while held.
class SleepPreventing {
public:
    virtual ~SleepPreventing() = default;
    virtual bool isHeld() const = 0;
    virtual Expected<void, SleepAssertionError> acquire(const std::string& reason) = 0;
    virtual void release() = 0;
};

} // namespace brelt
