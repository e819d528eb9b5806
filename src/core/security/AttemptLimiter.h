// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

namespace brelt {

// How often passcodes from outside the panel may be tried: one check at a time, and after five wrong ones in
// a row a pause before the next check that doubles with every further wrong one (1 s, 2 s, 4 s … at most 60
// s), until a right one. Calls that come meanwhile are refused without being checked, so a flood costs
// nothing and guessing every four-digit code takes days instead of minutes.
class AttemptLimiter {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr int freeAttempts = 5;
    static constexpr double firstPause = 1;
    static constexpr double longestPause = 60;

    bool mayStart(Instant now) const { return !inFlight_ && now >= nextAllowed_; }
    void started() { inFlight_ = true; }
    void finished(bool right, Instant now) {
        inFlight_ = false;
        wrongInARow_ = right ? 0 : wrongInARow_ + 1;
        nextAllowed_ = now + std::chrono::duration_cast<Instant::duration>(
                                 std::chrono::duration<double>(pauseAfter(wrongInARow_)));
    }
    int wrongInARow() const { return wrongInARow_; }

    // The pause before the next check after this many wrong ones in a row.
    static double pauseAfter(int wrongInARow) {
        if (wrongInARow < freeAttempts) {
            return 0;
        }
        const int doublings = std::min(wrongInARow - freeAttempts, 16);
        return std::min(longestPause, firstPause * std::pow(2.0, doublings));
    }

private:
    bool inFlight_ = false;
    int wrongInARow_ = 0;
    Instant nextAllowed_{};
};

} // namespace brelt
