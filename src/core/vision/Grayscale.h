// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vision/FrameSource.h"

#include <cstddef>
#include <cstdint>

namespace brelt {

inline constexpr std::int64_t grayscaleWidth = 320;
inline constexpr std::int64_t grayscaleHeight = 240;

// Point-samples a colour image down to 320 × 240 luminance with integer arithmetic: output (x, y) takes
// source column x·W/320 and row y·H/240 (integer division), whose pixel holds blue, green and red in its
// first three bytes (3-byte BGR and 4-byte BGRA both work), and becomes (299·R + 587·G + 114·B) / 1000.
// Writes into `out`, reusing its storage. False, with `out` untouched, when the source is unusable.
bool convertToGrayscale(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                        std::size_t bytesPerRow, std::size_t bytesPerPixel, GrayscaleFrame& out);

// The same sampling positions over a plane that already holds luminance (a greyscale picture, the Y plane of
// NV12 with `bytesPerPixel` 1, or of YUYV with 2): output (x, y) is the byte at column x·W/320, row y·H/240,
// passed through `lookup` (256 entries) when one is given.
bool sampleGrayscale(const std::uint8_t* plane, std::int64_t width, std::int64_t height,
                     std::size_t bytesPerRow, std::size_t bytesPerPixel, GrayscaleFrame& out,
                     const std::uint8_t* lookup = nullptr);

// Video's luminance runs from 16 to 235; this maps it to 0 to 255, as converting the picture to RGB would.
const std::uint8_t* videoRangeToFull();

} // namespace brelt
