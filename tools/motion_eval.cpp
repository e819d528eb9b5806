// SPDX-License-Identifier: GPL-3.0-or-later
// motion-eval <video>: runs a video through the camera's throttle, the grayscale conversion and the movement
// detector at 15 frames a second with the production settings, one line per processed frame.
#include "MotionEval.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: motion-eval <video>\n");
        return 2;
    }
    const auto frames = brelt::evaluateMotion(argv[1], brelt::MotionEvalOptions{});
    if (!frames) {
        std::fprintf(stderr, "motion-eval: cannot read %s\n", argv[1]);
        return 1;
    }
    int reported = 0;
    for (const auto& f : *frames) {
        if (f.score) {
            std::printf("frame=%lld score=%.6f motion=%d\n", static_cast<long long>(f.sourceIndex), *f.score,
                        f.motion ? 1 : 0);
        } else {
            std::printf("frame=%lld score=none motion=%d\n", static_cast<long long>(f.sourceIndex),
                        f.motion ? 1 : 0);
        }
        reported += f.motion ? 1 : 0;
    }
    std::printf("reported=%d\n", reported);
    return 0;
}
