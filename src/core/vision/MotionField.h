// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brelt {

// How one part of the picture moved between two frames, in the frames' pixels.
struct TileMotion {
    double x = 0; // the part's centre
    double y = 0;
    double dx = 0; // how far its content moved: content moved right by 4 pixels gives +4
    double dy = 0;
    // How sure the measurement is, 0 to 1: the height of the correlation peak, 0 for a part without
    // texture, whose peak means nothing.
    double confidence = 0;
    bool operator==(const TileMotion&) const = default;
};

// The picture's motion as a grid of parts, row by row from the top left.
struct MotionField {
    std::int64_t width = 0; // the frames' size
    std::int64_t height = 0;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::vector<TileMotion> tiles;
};

// Measures the motion field between two equal-sized gray frames; nothing when it cannot.
class MotionFieldMeasuring {
public:
    virtual ~MotionFieldMeasuring() = default;
    virtual std::optional<MotionField> measure(const GrayscaleFrame& earlier,
                                               const GrayscaleFrame& current) = 0;
};

// The camera's own motion as the picture shows it: a similarity about the picture's centre. A point at
// offset u from the centre moves to [a −b; b a]·u + (tx, ty): a shift, a turn about the lens's axis and a
// zoom (a scale about a focus of expansion, which is the fixed point of the map).
struct Similarity {
    double a = 1;
    double b = 0;
    double tx = 0;
    double ty = 0;

    // How far the point at offset (ux, uy) from the centre moves.
    void displacement(double ux, double uy, double& dx, double& dy) const {
        dx = (a - 1) * ux - b * uy + tx;
        dy = b * ux + (a - 1) * uy + ty;
    }
    double scale() const;
    double degrees() const; // the turn, positive clockwise on the screen (y grows downwards)
    bool operator==(const Similarity&) const = default;
};

// What a robust fit of the camera's motion makes of a field.
struct CameraMotionFit {
    Similarity model;
    double size = 0;    // the mean distance the model moves the grid's points, pixels
    int confident = 0;  // parts measured surely enough to count
    int explained = 0;  // confident parts whose motion the model explains
    int moving = 0;     // of those, the parts that moved clearly: by 1 px and by half the model's size
    int stillApart = 0; // confident parts that stayed where they were and that the model does not explain
    int sides = 0;      // picture sides (of four) with an explained part on their edge
    bool operator==(const CameraMotionFit&) const = default;
};

// A part takes part in the fit with at least this confidence.
inline constexpr double leastTileConfidence = 0.1;

// Fits the camera's motion to the confident parts: every motion two parts imply (and no motion, and each
// part's own shift) is tried, the one that explains the most confidence wins, and it is refined by least
// squares over the parts it explains. A part is explained when its motion is within 0.6 px of the model's
// there or, where the model moves it further, goes the model's way by half to twice as far: nearer things
// move further when the camera moves sideways or forwards.
CameraMotionFit fitCameraMotion(const MotionField& field);

} // namespace brelt
