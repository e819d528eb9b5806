// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/EgoMotionDetector.h"

#include <filesystem>
#include <memory>

namespace brelt {

// Phase correlation with a Hanning window and a sub-pixel peak (per axis, from the peak and its larger
// neighbour), on single-precision FFTW transforms planned once per frame size.
// The spectra of the last three frames measured are kept, so consecutive pairs (a, b), (b, c), … and
// comparisons with a kept reference frame cost one forward transform per new frame and one inverse per pair.
// Gives how far `current` is shifted from `previous`: content moved right by 4 pixels gives (+4, 0).
class PhaseCorrelation final : public TranslationRegistering {
public:
    // `wisdomFile`: where FFTW's measured plans are kept between runs (nothing is kept when empty).
    explicit PhaseCorrelation(std::filesystem::path wisdomFile = {});
    ~PhaseCorrelation() override;
    PhaseCorrelation(const PhaseCorrelation&) = delete;
    PhaseCorrelation& operator=(const PhaseCorrelation&) = delete;

    std::optional<Translation> measure(const GrayscaleFrame& previous,
                                       const GrayscaleFrame& current) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brelt
