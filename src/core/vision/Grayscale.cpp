// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/Grayscale.h"

#include <algorithm>
#include <array>

namespace brelt {

// Shrinks or stretches a picture of any size to one fixed grey size by picking the nearest earlier
// source pixel, with no averaging. Colour input is weighted into luminance here, while
// sampleGrayscale() copies a plane that is luminance already, optionally through a 256-entry table
// such as the one videoRangeToFull() builds. Both check the geometry before writing to the output.
bool convertToGrayscale(const std::uint8_t* source, std::int64_t width, std::int64_t height,
                        std::size_t bytesPerRow, std::size_t bytesPerPixel, GrayscaleFrame& out) {
    if (source == nullptr || width <= 0 || height <= 0 || bytesPerPixel < 3 ||
        bytesPerRow < static_cast<std::size_t>(width) * bytesPerPixel) {
        return false;
    }
    out.width = grayscaleWidth;
    out.height = grayscaleHeight;
    out.pixels.assign(static_cast<std::size_t>(grayscaleWidth * grayscaleHeight), 0);
    std::uint8_t* dst = out.pixels.data();
    for (std::int64_t y = 0; y < grayscaleHeight; ++y) {
        // Since y stays below 240, sy stays below height: with 480 rows, y = 239 reads row 478. A
        // source of 120 rows has each row read twice.
        const std::int64_t sy = (y * height) / grayscaleHeight;
        const std::uint8_t* row = source + static_cast<std::size_t>(sy) * bytesPerRow;
        for (std::int64_t x = 0; x < grayscaleWidth; ++x) {
            const std::int64_t sx = (x * width) / grayscaleWidth;
            const std::uint8_t* p = row + static_cast<std::size_t>(sx) * bytesPerPixel;
            const unsigned blue = p[0], green = p[1], red = p[2];
            *dst++ = static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / 1000);
        }
    }
    return true;
}

bool sampleGrayscale(const std::uint8_t* plane, std::int64_t width, std::int64_t height,
                     std::size_t bytesPerRow, std::size_t bytesPerPixel, GrayscaleFrame& out,
                     const std::uint8_t* lookup) {
    if (plane == nullptr || width <= 0 || height <= 0 || bytesPerPixel < 1 ||
        bytesPerRow < static_cast<std::size_t>(width) * bytesPerPixel) {
        return false;
    }
    out.width = grayscaleWidth;
    out.height = grayscaleHeight;
    // No zero fill is needed, as the loops below overwrite every byte.
    out.pixels.resize(static_cast<std::size_t>(grayscaleWidth * grayscaleHeight));
    // The same source pixels for every row: their offsets once, not a multiply and a divide per pixel.
    std::array<std::size_t, grayscaleWidth> columns{};
    // For YUYV 640 pixels wide, x = 1 takes source column 2, at byte offset 4.
    for (std::int64_t x = 0; x < grayscaleWidth; ++x) {
        columns[static_cast<std::size_t>(x)] =
            static_cast<std::size_t>((x * width) / grayscaleWidth) * bytesPerPixel;
    }
    std::uint8_t* dst = out.pixels.data();
    for (std::int64_t y = 0; y < grayscaleHeight; ++y) {
        const std::uint8_t* row =
            plane + static_cast<std::size_t>((y * height) / grayscaleHeight) * bytesPerRow;
        // Chosen once per row, which keeps the test out of the pixel loop.
        if (lookup != nullptr) {
            for (const std::size_t column : columns) {
                *dst++ = lookup[row[column]];
            }
        } else {
            for (const std::size_t column : columns) {
                *dst++ = row[column];
            }
        }
    }
    return true;
}

const std::uint8_t* videoRangeToFull() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid.
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int y = 0; y < 256; ++y) {
            // Adding 109, half of 219, rounds to nearest: 126 gives 28159 / 219 = 128. Inputs
            // outside 16 to 235 overshoot, 0 giving -18 and 255 giving 278, hence the clamp before
            // narrowing to a byte.
            const int full = ((y - 16) * 255 + 109) / 219; // rounded
            t[static_cast<std::size_t>(y)] = static_cast<std::uint8_t>(std::clamp(full, 0, 255));
        }
        return t;
    }();
    return table.data();
}

} // namespace brelt
