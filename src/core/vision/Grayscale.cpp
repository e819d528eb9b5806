// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/Grayscale.h"

namespace brelt {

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

} // namespace brelt
