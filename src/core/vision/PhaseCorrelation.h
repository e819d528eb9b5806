// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/MotionField.h"

#include <filesystem>
#include <memory>

namespace brelt {

// The motion field by phase correlation per part: the frame is halved to 160 × 120, and each part of an 8 × 6
// grid is a 32 × 32 window (neighbours overlap) with its mean taken away and a Hanning window applied; its
// shift comes from the normalised cross-power spectrum's peak with a sub-pixel step (per axis, from the peak
// and its larger neighbour), and its confidence is the peak's height. At half size a part follows a shift of
// up to about 20 frame pixels between two frames. All parts are transformed together by single-precision FFTW
// plans made once per frame size. The parts' spectra of the last three frames are kept, so consecutive pairs
// and comparisons with a kept reference frame cost one set of forward transforms per new frame and one set of
// inverse ones per pair.
class PhaseCorrelation final : public MotionFieldMeasuring {
public:
    static constexpr std::int64_t columns = 8;
    static constexpr std::int64_t rows = 6;

    // `wisdomFile`: where FFTW's measured plans are kept between runs (nothing is kept when empty).
    explicit PhaseCorrelation(std::filesystem::path wisdomFile = {});
    ~PhaseCorrelation() override;
    PhaseCorrelation(const PhaseCorrelation&) = delete;
    PhaseCorrelation& operator=(const PhaseCorrelation&) = delete;

    // Nothing for frames of different sizes, or smaller than 64 × 64.
    std::optional<MotionField> measure(const GrayscaleFrame& earlier, const GrayscaleFrame& current) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brelt
