// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/PhaseCorrelation.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

namespace brelt {

namespace {

template <class T>
struct FftwFree {
    void operator()(T* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

struct PlanDeleter {
    void operator()(fftwf_plan_s* plan) const { fftwf_destroy_plan(plan); }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

// The offset, −1 to 1, of the true peak from the sampled maximum `c`, from its neighbours `l` and `r`.
double subpixelOffset(double l, double c, double r) {
    const bool right = r >= l;
    const double n = right ? r : l;
    double d = n / (n + c);
    if (!(d >= 0 && d <= 1)) {
        d = n / (n - c);
        if (!(d >= 0 && d <= 1)) {
            d = 0;
        }
    }
    return right ? d : -d;
}

constexpr int side = 32; // a part's window, in half-size pixels
constexpr int area = side * side;
constexpr int spectrumArea = side * (side / 2 + 1);
constexpr int tileCount = int(PhaseCorrelation::columns * PhaseCorrelation::rows);
constexpr int reach = 11; // the largest shift looked for, half-size pixels
// A part needs this mean step between neighbouring half-size pixels (grey levels) to be measured at all:
// below it, a wall or the sky, the peak is the sensor's noise or the codec's blocks and says nothing about
// motion.
constexpr float leastTexture = 1.2f;

} // namespace

struct PhaseCorrelation::Impl {
    std::filesystem::path wisdomFile;
    std::int64_t frameWidth = 0;
    std::int64_t frameHeight = 0;
    std::int64_t smallWidth = 0;
    std::int64_t smallHeight = 0;
    std::int64_t tileLeft[columns] = {};
    std::int64_t tileTop[rows] = {};
    std::vector<float> window;
    std::vector<float> small;
    FftwBuffer<float> real; // every part's windowed samples, one after another
    // The spectra and textures of the last frames measured, each with the frame it belongs to, so that a
    // frame that comes back (the previous one as the next pair's first, the detector's reference every frame)
    // is not transformed again. Three: the reference, the previous frame and the current one.
    static constexpr int slots = 3;
    FftwBuffer<fftwf_complex> spectra[slots];
    float texture[slots][tileCount] = {};
    std::vector<std::uint8_t> slotPixels[slots];
    bool slotValid[slots] = {};
    std::uint64_t slotUsed[slots] = {};
    std::uint64_t uses = 0;
    FftwBuffer<fftwf_complex> cross;
    FftwBuffer<float> response;
    Plan forward;
    Plan inverse;

    void prepare(std::int64_t fw, std::int64_t fh) {
        if (fw == frameWidth && fh == frameHeight) {
            return;
        }
        frameWidth = fw;
        frameHeight = fh;
        smallWidth = fw / 2;
        smallHeight = fh / 2;
        for (std::int64_t c = 0; c < columns; ++c) {
            tileLeft[c] = (smallWidth - side) * c / (columns - 1);
        }
        for (std::int64_t r = 0; r < rows; ++r) {
            tileTop[r] = (smallHeight - side) * r / (rows - 1);
        }
        small.assign(static_cast<std::size_t>(smallWidth * smallHeight), 0);
        real.reset(fftwf_alloc_real(std::size_t(area) * tileCount));
        response.reset(fftwf_alloc_real(std::size_t(area) * tileCount));
        for (auto& spectrum : spectra) {
            spectrum.reset(fftwf_alloc_complex(std::size_t(spectrumArea) * tileCount));
        }
        cross.reset(fftwf_alloc_complex(std::size_t(spectrumArea) * tileCount));
        // Measuring the best plans takes a good part of a second; what was learnt is kept in the wisdom file,
        // so every later start plans at once.
        if (!wisdomFile.empty()) {
            (void)fftwf_import_wisdom_from_filename(wisdomFile.c_str());
        }
        const int n[2] = {side, side};
        forward.reset(fftwf_plan_many_dft_r2c(2, n, tileCount, real.get(), nullptr, 1, area, spectra[0].get(),
                                              nullptr, 1, spectrumArea, FFTW_MEASURE));
        inverse.reset(fftwf_plan_many_dft_c2r(2, n, tileCount, cross.get(), nullptr, 1, spectrumArea,
                                              response.get(), nullptr, 1, area, FFTW_MEASURE));
        if (!wisdomFile.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(wisdomFile.parent_path(), ec);
            const std::string temporary = wisdomFile.string() + ".new";
            if (fftwf_export_wisdom_to_filename(temporary.c_str()) != 0) {
                std::filesystem::rename(temporary, wisdomFile, ec);
            }
        }
        window.assign(area, 0);
        double w1[side];
        for (int i = 0; i < side; ++i) {
            w1[i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(side - 1)));
        }
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                window[std::size_t(i * side + j)] = static_cast<float>(w1[i] * w1[j]);
            }
        }
        for (bool& valid : slotValid) {
            valid = false;
        }
    }

    // The slot holding this frame's spectra, transformed into the least recently used slot (other than
    // `keep`) when it is not there yet.
    int spectrumOf(const GrayscaleFrame& frame, int keep) {
        for (int i = 0; i < slots; ++i) {
            if (slotValid[i] && slotPixels[i].size() == frame.pixels.size() &&
                std::memcmp(slotPixels[i].data(), frame.pixels.data(), frame.pixels.size()) == 0) {
                slotUsed[i] = ++uses;
                return i;
            }
        }
        int victim = -1;
        for (int i = 0; i < slots; ++i) {
            if (i != keep &&
                (victim < 0 || !slotValid[i] || (slotValid[victim] && slotUsed[i] < slotUsed[victim]))) {
                victim = i;
            }
        }
        transform(frame, victim);
        slotPixels[victim].assign(frame.pixels.begin(), frame.pixels.end());
        slotValid[victim] = true;
        slotUsed[victim] = ++uses;
        return victim;
    }

    // Every part's spectrum and texture into the slot.
    void transform(const GrayscaleFrame& frame, int slot) {
        // Half size by 2 × 2 means: finer detail would only alias at the grid's scale.
        const std::uint8_t* px = frame.pixels.data();
        for (std::int64_t y = 0; y < smallHeight; ++y) {
            const std::uint8_t* r0 = px + 2 * y * frameWidth;
            const std::uint8_t* r1 = r0 + frameWidth;
            float* out = small.data() + y * smallWidth;
            for (std::int64_t x = 0; x < smallWidth; ++x) {
                out[x] =
                    0.25f * float(int(r0[2 * x]) + int(r0[2 * x + 1]) + int(r1[2 * x]) + int(r1[2 * x + 1]));
            }
        }
        float* r = real.get();
        for (std::int64_t row = 0; row < rows; ++row) {
            for (std::int64_t column = 0; column < columns; ++column) {
                const int tile = int(row * columns + column);
                const float* origin = small.data() + tileTop[row] * smallWidth + tileLeft[column];
                float sum = 0, steps = 0;
                for (int y = 0; y < side; ++y) {
                    const float* line = origin + y * smallWidth;
                    const float* below = y + 1 < side ? line + smallWidth : line;
                    for (int x = 0; x < side; ++x) {
                        sum += line[x];
                    }
                    for (int x = 0; x + 1 < side; ++x) {
                        steps += std::abs(line[x + 1] - line[x]) + std::abs(below[x] - line[x]);
                    }
                }
                const float mean = sum / float(area);
                texture[slot][tile] = steps / float(2 * (side - 1) * side);
                // Without its mean the part's brightness plays no part, and the window's edges add no step.
                float* out = r + std::size_t(tile) * area;
                const float* win = window.data();
                for (int y = 0; y < side; ++y) {
                    const float* line = origin + y * smallWidth;
                    for (int x = 0; x < side; ++x) {
                        out[y * side + x] = (line[x] - mean) * win[y * side + x];
                    }
                }
            }
        }
        fftwf_execute_dft_r2c(forward.get(), real.get(), spectra[slot].get());
    }
};

PhaseCorrelation::PhaseCorrelation(std::filesystem::path wisdomFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->wisdomFile = std::move(wisdomFile);
}
PhaseCorrelation::~PhaseCorrelation() = default;

std::optional<MotionField> PhaseCorrelation::measure(const GrayscaleFrame& earlier,
                                                     const GrayscaleFrame& current) {
    if (earlier.width != current.width || earlier.height != current.height || !earlier.isValid() ||
        !current.isValid() || current.width < 2 * side || current.height < 2 * side) {
        return std::nullopt;
    }
    Impl& m = *impl_;
    m.prepare(current.width, current.height);
    const int earlierSlot = m.spectrumOf(earlier, -1);
    const int currentSlot = m.spectrumOf(current, earlierSlot);

    // Normalised cross-power spectra: current × conj(earlier) / |…|, whose inverse peaks at the shift.
    const fftwf_complex* a = m.spectra[currentSlot].get();
    const fftwf_complex* b = m.spectra[earlierSlot].get();
    fftwf_complex* c = m.cross.get();
    const std::size_t ns = std::size_t(spectrumArea) * tileCount;
    for (std::size_t i = 0; i < ns; ++i) {
        const float re = a[i][0] * b[i][0] + a[i][1] * b[i][1];
        const float im = a[i][1] * b[i][0] - a[i][0] * b[i][1];
        const float mag = std::sqrt(re * re + im * im);
        const float scale = mag > 1e-20f ? 1.0f / mag : 0.0f;
        c[i][0] = re * scale;
        c[i][1] = im * scale;
    }
    fftwf_execute(m.inverse.get());

    MotionField field;
    field.width = current.width;
    field.height = current.height;
    field.columns = columns;
    field.rows = rows;
    field.tiles.resize(tileCount);
    for (int tile = 0; tile < tileCount; ++tile) {
        // The peak within `reach` of no shift: further out the window leaves too little overlap to trust.
        const float* r = m.response.get() + std::size_t(tile) * area;
        // The rows within reach, each as its two runs (shifts 0 to `reach`, and −`reach` to −1): the highest
        // value first, in a loop the compiler vectorises, then where it is.
        float highest = r[0];
        for (int y = -reach; y <= reach; ++y) {
            const float* line = r + ((y + side) % side) * side;
            for (int x = 0; x <= reach; ++x) {
                highest = std::max(highest, line[x]);
            }
            for (int x = side - reach; x < side; ++x) {
                highest = std::max(highest, line[x]);
            }
        }
        int peak = 0;
        for (int y = -reach; y <= reach && r[peak] < highest; ++y) {
            const int row = ((y + side) % side) * side;
            for (int x = -reach; x <= reach; ++x) {
                const int i = row + (x + side) % side;
                if (r[i] >= highest) {
                    peak = i;
                    break;
                }
            }
        }
        const int py = peak / side, px = peak % side;
        auto at = [&](int x, int y) { return double(r[((y + side) % side) * side + (x + side) % side]); };
        double sx = double(px > side / 2 ? px - side : px);
        double sy = double(py > side / 2 ? py - side : py);
        sx += subpixelOffset(at(px - 1, py), at(px, py), at(px + 1, py));
        sy += subpixelOffset(at(px, py - 1), at(px, py), at(px, py + 1));
        TileMotion& t = field.tiles[std::size_t(tile)];
        const std::int64_t row = tile / columns, column = tile % columns;
        t.x = 2.0 * double(m.tileLeft[column] + side / 2);
        t.y = 2.0 * double(m.tileTop[row] + side / 2);
        const bool textured =
            m.texture[earlierSlot][tile] >= leastTexture && m.texture[currentSlot][tile] >= leastTexture;
        if (!textured || !std::isfinite(sx) || !std::isfinite(sy)) {
            continue;
        }
        t.dx = 2 * sx;
        t.dy = 2 * sy;
        // A perfect match peaks at the window's area (FFTW's inverse is not normalised).
        t.confidence = std::clamp(double(r[peak]) / double(area), 0.0, 1.0);
    }
    return field;
}

} // namespace brelt
