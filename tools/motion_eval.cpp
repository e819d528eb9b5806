// SPDX-License-Identifier: GPL-3.0-or-later
// motion-eval [--threshold <score>] [--join] <video>…: runs each video through the camera's throttle, the
// grayscale conversion and the movement detector at 15 frames a second with the production settings, one line
// per processed frame (its score, whether motion is reported, and why the score is what it is), then a
// summary line per video. With --join the videos play one after another as one camera that keeps running.
#include "MotionEval.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* kindName(brelt::MotionEvidence::Kind kind) {
    using Kind = brelt::MotionEvidence::Kind;
    switch (kind) {
    case Kind::belowThreshold:
        return "below";
    case Kind::cameraMoved:
        return "camera-moved";
    case Kind::stillParts:
        return "vetoed-still-parts";
    case Kind::tooFewExplained:
        return "vetoed-few-explained";
    case Kind::notAtEdges:
        return "vetoed-not-at-edges";
    case Kind::tooFewParts:
        return "vetoed-few-parts";
    }
    return "?";
}

int usage() {
    std::fprintf(stderr, "usage: motion-eval [--threshold <0.001…0.05>] [--join] <video>…\n");
    return 2;
}

void print(const std::vector<brelt::MotionEvalFrame>& frames, const std::vector<std::string>& videos) {
    int reported = 0;
    std::string first = "none";
    for (const auto& f : frames) {
        const std::string frame = (videos.size() > 1 ? std::to_string(f.video) + ":" : std::string()) +
                                  std::to_string(f.sourceIndex);
        if (f.score) {
            // why: the comparison that gave the score (the frame before, or an older one and how many frames
            // back), its verdict, the fitted camera motion (shift in pixels, zoom, turn in degrees, and how
            // far it moves the picture on average), and the parts: explained/confident, still and
            // unexplained, and the picture's sides the explained ones reach.
            const std::string against =
                f.why.fromReference ? "older-" + std::to_string(f.why.frameSpan) : "previous";
            const auto& fit = f.why.fit;
            std::printf("frame=%s time=%.2f score=%.6f motion=%d why=%s against=%s "
                        "model=shift(%.2f,%.2f),zoom=%.4f,turn=%.2f,moves=%.2fpx "
                        "parts=%d/%d still=%d sides=%d\n",
                        frame.c_str(), f.seconds, *f.score, f.motion ? 1 : 0, kindName(f.why.kind),
                        against.c_str(), fit.model.tx, fit.model.ty, fit.model.scale(), fit.model.degrees(),
                        fit.size, fit.explained, fit.confident, fit.stillApart, fit.sides);
        } else {
            std::printf("frame=%s time=%.2f score=none motion=%d\n", frame.c_str(), f.seconds,
                        f.motion ? 1 : 0);
        }
        if (f.motion && reported++ == 0) {
            char at[64];
            std::snprintf(at, sizeof at, "%s@%.2fs", frame.c_str(), f.seconds);
            first = at;
        }
    }
    std::string names;
    for (const auto& v : videos) {
        names += (names.empty() ? "" : "+") + v;
    }
    std::printf("reported=%d first=%s frames=%zu seconds=%.1f video=%s\n", reported, first.c_str(),
                frames.size(), frames.empty() ? 0.0 : frames.back().seconds, names.c_str());
}

} // namespace

int main(int argc, char** argv) {
    brelt::MotionEvalOptions options;
    bool join = false;
    std::vector<std::string> videos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--join") {
            join = true;
        } else if (arg == "--threshold" && i + 1 < argc) {
            char* end = nullptr;
            options.threshold = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.threshold > 0)) {
                return usage();
            }
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            videos.push_back(arg);
        }
    }
    if (videos.empty()) {
        return usage();
    }
    std::vector<std::vector<std::string>> runs;
    if (join) {
        runs.push_back(videos);
    } else {
        for (const auto& v : videos) {
            runs.push_back({v});
        }
    }
    int status = 0;
    for (const auto& run : runs) {
        const auto frames = brelt::evaluateMotion(run, options);
        if (!frames) {
            std::fprintf(stderr, "motion-eval: cannot read %s\n",
                         run.size() == 1 ? run[0].c_str() : "a video");
            status = 1;
            continue;
        }
        print(*frames, run);
    }
    return status;
}
