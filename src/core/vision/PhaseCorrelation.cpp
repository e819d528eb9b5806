// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/PhaseCorrelation.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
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

} // namespace

// The central part of the frame that is correlated: 80 % of each side, rounded down to a multiple of 16 (256
// × 192 for 320 × 240). Such sizes transform more than twice as fast as the full frame, and the Hanning
// window gives the outer tenth on each side less than a tenth of the weight anyway.
std::int64_t analysedLength(std::int64_t length) {
    const std::int64_t reduced = (length * 4 / 5) / 16 * 16;
    return reduced >= 16 ? reduced : length;
}

struct PhaseCorrelation::Impl {
    std::filesystem::path wisdomFile;
    std::int64_t frameWidth = 0;
    std::int64_t frameHeight = 0;
    std::int64_t width = 0; // the analysed window
    std::int64_t height = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t spectrumWidth = 0;
    std::vector<float> window;
    FftwBuffer<float> real;
    // The spectra of the last frames measured, each with the frame it belongs to, so that a frame that comes
    // back (the previous one as the next pair's first, the detector's reference every frame) is not
    // transformed again. Three: the reference, the previous frame and the current one.
    static constexpr int slots = 3;
    FftwBuffer<fftwf_complex> spectra[slots];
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
        const std::int64_t w = analysedLength(fw);
        const std::int64_t h = analysedLength(fh);
        width = w;
        height = h;
        left = (fw - w) / 2;
        top = (fh - h) / 2;
        spectrumWidth = w / 2 + 1;
        const auto n = static_cast<std::size_t>(w * h);
        const auto ns = static_cast<std::size_t>(h * spectrumWidth);
        real.reset(fftwf_alloc_real(n));
        response.reset(fftwf_alloc_real(n));
        for (auto& spectrum : spectra) {
            spectrum.reset(fftwf_alloc_complex(ns));
        }
        cross.reset(fftwf_alloc_complex(ns));
        // Measuring the best plans takes a good part of a second; what was learnt is kept in the wisdom file,
        // so every later start plans at once.
        if (!wisdomFile.empty()) {
            (void)fftwf_import_wisdom_from_filename(wisdomFile.c_str());
        }
        forward.reset(fftwf_plan_dft_r2c_2d(int(h), int(w), real.get(), spectra[0].get(), FFTW_MEASURE));
        inverse.reset(fftwf_plan_dft_c2r_2d(int(h), int(w), cross.get(), response.get(), FFTW_MEASURE));
        if (!wisdomFile.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(wisdomFile.parent_path(), ec);
            const std::string temporary = wisdomFile.string() + ".new";
            if (fftwf_export_wisdom_to_filename(temporary.c_str()) != 0) {
                std::filesystem::rename(temporary, wisdomFile, ec);
            }
        }
        // The Hanning window, as an outer product of its row and column halves.
        window.assign(n, 0);
        std::vector<double> wr(static_cast<std::size_t>(h)), wc(static_cast<std::size_t>(w));
        for (std::int64_t i = 0; i < h; ++i) {
            wr[i] = h > 1 ? 0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(h - 1))) : 1;
        }
        for (std::int64_t j = 0; j < w; ++j) {
            wc[j] = w > 1 ? 0.5 * (1 - std::cos(2 * std::numbers::pi * double(j) / double(w - 1))) : 1;
        }
        for (std::int64_t i = 0; i < h; ++i) {
            for (std::int64_t j = 0; j < w; ++j) {
                window[i * w + j] = static_cast<float>(wr[i] * wc[j]);
            }
        }
        for (bool& valid : slotValid) {
            valid = false;
        }
    }

    // The slot holding this frame's spectrum, transformed into the least recently used slot (other than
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

    // The windowed frame's spectrum into spectra[slot] (same alignment as the planned buffers).
    void transform(const GrayscaleFrame& frame, int slot) {
        float* r = real.get();
        const float* win = window.data();
        for (std::int64_t y = 0; y < height; ++y) {
            const std::uint8_t* px = frame.pixels.data() + (top + y) * frameWidth + left;
            float* row = r + y * width;
            const float* wrow = win + y * width;
            for (std::int64_t x = 0; x < width; ++x) {
                row[x] = static_cast<float>(px[x]) * wrow[x];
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

std::optional<Translation> PhaseCorrelation::measure(const GrayscaleFrame& previous,
                                                     const GrayscaleFrame& current) {
    if (previous.width != current.width || previous.height != current.height || !previous.isValid() ||
        !current.isValid() || current.width < 2 || current.height < 2) {
        return std::nullopt;
    }
    Impl& m = *impl_;
    m.prepare(current.width, current.height);
    const std::int64_t w = m.width;
    const std::int64_t h = m.height;
    const std::size_t ns = static_cast<std::size_t>(h * m.spectrumWidth);

    const int previousSlot = m.spectrumOf(previous, -1);
    const int currentSlot = m.spectrumOf(current, previousSlot);

    // Normalised cross-power spectrum: current × conj(previous) / |…|, whose inverse peaks at the shift.
    const fftwf_complex* a = m.spectra[currentSlot].get();
    const fftwf_complex* b = m.spectra[previousSlot].get();
    fftwf_complex* c = m.cross.get();
    for (std::size_t i = 0; i < ns; ++i) {
        const float re = a[i][0] * b[i][0] + a[i][1] * b[i][1];
        const float im = a[i][1] * b[i][0] - a[i][0] * b[i][1];
        const float mag = std::sqrt(re * re + im * im);
        if (mag > 1e-20f) {
            c[i][0] = re / mag;
            c[i][1] = im / mag;
        } else {
            c[i][0] = 0;
            c[i][1] = 0;
        }
    }
    fftwf_execute(m.inverse.get());

    const float* r = m.response.get();
    const std::int64_t n = w * h;
    float best = r[0];
    for (std::int64_t i = 1; i < n; ++i) {
        best = r[i] > best ? r[i] : best;
    }
    std::int64_t peak = 0;
    while (peak < n - 1 && !(r[peak] >= best)) {
        ++peak;
    }
    const std::int64_t py = peak / w;
    const std::int64_t px = peak % w;
    double tx = double(px > w / 2 ? px - w : px);
    double ty = double(py > h / 2 ? py - h : py);
    auto at = [&](std::int64_t x, std::int64_t y) {
        return double(r[(((y % h) + h) % h) * w + (((x % w) + w) % w)]);
    };
    // Sub-pixel: along each axis, the fraction that the peak and its larger neighbour give for a shifted
    // impulse (the ratio form suited to phase correlation, unbiased at half pixels unlike a centroid).
    tx += subpixelOffset(at(px - 1, py), at(px, py), at(px + 1, py));
    ty += subpixelOffset(at(px, py - 1), at(px, py), at(px, py + 1));
    if (!std::isfinite(tx) || !std::isfinite(ty)) {
        return std::nullopt;
    }
    return Translation{tx, ty};
}

} // namespace brelt
