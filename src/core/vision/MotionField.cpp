// SPDX-License-Identifier: GPL-3.0-or-later
#include "vision/MotionField.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelt {

double Similarity::scale() const {
    return std::hypot(a, b);
}

double Similarity::degrees() const {
    return std::atan2(b, a) * 180 / std::numbers::pi;
}

namespace {

struct Point {
    double ux, uy; // offset from the picture's centre
    double dx, dy;
    double weight;
    std::size_t index;
};

// A part moved clearly when it moved by this much: less is within the measurement's noise, where a small
// model explains nearly every part whatever happened.
constexpr double clearMotion = 1.0;

// Explained: within 0.6 px of the model's motion there, or, where that is larger, in its direction (within a
// quarter of it across) and between half and twice as far: the camera moving sideways or forwards moves
// nearer things further, but all the same way. A part that stayed put is not explained by a motion of more
// than 1.2 px.
bool explains(const Similarity& m, const Point& p) {
    double mx = 0, my = 0;
    m.displacement(p.ux, p.uy, mx, my);
    const double ex = p.dx - mx, ey = p.dy - my;
    if (ex * ex + ey * ey <= 0.36) {
        return true;
    }
    const double length = std::sqrt(mx * mx + my * my);
    if (length < 1e-9) {
        return false;
    }
    const double along = (p.dx * mx + p.dy * my) / length;
    const double across = std::abs(p.dx * my - p.dy * mx) / length;
    return across <= 0.6 + 0.25 * length && along >= 0.5 * length - 0.6 && along <= 2 * length + 0.6;
}

// Close: within 0.6 px of the model's motion, or a quarter of it. The refined model is fitted to these alone,
// so that parts explained only by the slack for depth do not pull it.
bool closeTo(const Similarity& m, const Point& p) {
    double mx = 0, my = 0;
    m.displacement(p.ux, p.uy, mx, my);
    const double ex = p.dx - mx, ey = p.dy - my;
    return ex * ex + ey * ey <= 0.36 + 0.0625 * (mx * mx + my * my);
}

// The confidence of the parts close to the model.
double closeness(const Similarity& m, const std::vector<Point>& points) {
    double sum = 0;
    for (const Point& p : points) {
        sum += closeTo(m, p) ? p.weight : 0;
    }
    return sum;
}

// The confidence the model explains; it stops early, with less, once it cannot reach `least`.
double support(const Similarity& m, const std::vector<Point>& points, double total, double least = 0) {
    double sum = 0;
    for (const Point& p : points) {
        if (explains(m, p)) {
            sum += p.weight;
        } else {
            total -= p.weight;
            if (total < least) {
                return total;
            }
        }
    }
    return sum;
}

// The similarity two parts imply; nothing when they are too close to tell a turn or a zoom, or when it is
// more than a camera moves between two frames.
std::optional<Similarity> throughTwo(const Point& p, const Point& q) {
    const double ux = q.ux - p.ux, uy = q.uy - p.uy;
    const double vx = (q.ux + q.dx) - (p.ux + p.dx), vy = (q.uy + q.dy) - (p.uy + p.dy);
    const double n = ux * ux + uy * uy;
    if (n < 40.0 * 40.0) {
        return std::nullopt;
    }
    // (a + ib) = v / u in complex numbers.
    Similarity m;
    m.a = (vx * ux + vy * uy) / n;
    m.b = (vy * ux - vx * uy) / n;
    const double s = m.scale();
    if (!(s > 0.8 && s < 1.25) || std::abs(m.b) > 0.35 * m.a) {
        return std::nullopt;
    }
    m.tx = (p.ux + p.dx) - (m.a * p.ux - m.b * p.uy);
    m.ty = (p.uy + p.dy) - (m.b * p.ux + m.a * p.uy);
    return m;
}

// Weighted least squares over the parts close to the model: unknowns (a − 1, b, tx, ty), two equations a
// part.
std::optional<Similarity> refine(const Similarity& model, const std::vector<Point>& points) {
    std::vector<const Point*> close;
    double meanX = 0, meanY = 0, total = 0;
    for (const Point& p : points) {
        if (closeTo(model, p)) {
            close.push_back(&p);
            meanX += p.weight * p.ux;
            meanY += p.weight * p.uy;
            total += p.weight;
        }
    }
    if (!(total > 0)) {
        return std::nullopt;
    }
    meanX /= total;
    meanY /= total;
    double n[4][5] = {};
    double spread = 0;
    for (const Point* p : close) {
        spread += p->weight * ((p->ux - meanX) * (p->ux - meanX) + (p->uy - meanY) * (p->uy - meanY));
        const double rows[2][5] = {{p->ux, -p->uy, 1, 0, p->dx}, {p->uy, p->ux, 0, 1, p->dy}};
        for (const auto& r : rows) {
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 5; ++j) {
                    n[i][j] += p->weight * r[i] * r[j];
                }
            }
        }
    }
    Similarity result;
    if (close.size() < 3 || spread / total < 40.0 * 40.0) {
        // Too few, or too close together, to tell a turn or a zoom: their mean shift.
        double sx = 0, sy = 0;
        for (const Point* p : close) {
            sx += p->weight * p->dx;
            sy += p->weight * p->dy;
        }
        result.tx = sx / total;
        result.ty = sy / total;
        return result;
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            pivot = std::abs(n[r][col]) > std::abs(n[pivot][col]) ? r : pivot;
        }
        if (std::abs(n[pivot][col]) < 1e-9) {
            return std::nullopt;
        }
        std::swap(n[col], n[pivot]);
        for (int r = 0; r < 4; ++r) {
            if (r != col) {
                const double f = n[r][col] / n[col][col];
                for (int j = col; j < 5; ++j) {
                    n[r][j] -= f * n[col][j];
                }
            }
        }
    }
    result.a = 1 + n[0][4] / n[0][0];
    result.b = n[1][4] / n[1][1];
    result.tx = n[2][4] / n[2][2];
    result.ty = n[3][4] / n[3][3];
    if (!std::isfinite(result.a) || !std::isfinite(result.b) || !std::isfinite(result.tx) ||
        !std::isfinite(result.ty)) {
        return std::nullopt;
    }
    return result;
}

} // namespace

CameraMotionFit fitCameraMotion(const MotionField& field) {
    CameraMotionFit fit;
    if (field.columns <= 0 || field.rows <= 0 ||
        field.tiles.size() != std::size_t(field.columns * field.rows)) {
        return fit;
    }
    const double cx = double(field.width) / 2, cy = double(field.height) / 2;
    std::vector<Point> points;
    points.reserve(field.tiles.size());
    for (std::size_t i = 0; i < field.tiles.size(); ++i) {
        const TileMotion& t = field.tiles[i];
        if (t.confidence >= leastTileConfidence && std::isfinite(t.dx) && std::isfinite(t.dy)) {
            points.push_back({t.x - cx, t.y - cy, t.dx, t.dy, t.confidence, i});
        }
    }
    fit.confident = int(points.size());
    if (points.empty()) {
        return fit;
    }

    // No motion first: another model has to explain strictly more to win.
    Similarity best;
    double total = 0;
    for (const Point& p : points) {
        total += p.weight;
    }
    double bestSupport = support(best, points, total);
    auto consider = [&](const Similarity& m) {
        const double s = support(m, points, total, bestSupport);
        if (s > bestSupport) {
            best = m;
            bestSupport = s;
        }
    };
    // Each part's own shift, once for each shift that differs from those tried by a third of a pixel.
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        bool tried = false;
        for (std::size_t j = 0; j < i && !tried; ++j) {
            tried =
                std::abs(points[j].dx - points[i].dx) < 0.33 && std::abs(points[j].dy - points[i].dy) < 0.33;
        }
        if (!tried) {
            consider(Similarity{1, 0, points[i].dx, points[i].dy});
        }
    }
    // Each part with the one half the grid's order away: a turn or a zoom shows best across the picture.
    for (std::size_t i = 0; i < n && n >= 2; ++i) {
        if (const auto m = throughTwo(points[i], points[(i + n / 2) % n])) {
            consider(*m);
        }
    }
    // The winner comes from two parts' measurements, with their errors; the fit to all parts close to it is
    // kept when it explains as much.
    for (int round = 0; round < 2; ++round) {
        if (const auto refined = refine(best, points)) {
            const double s = support(*refined, points, total);
            if (s >= bestSupport || closeness(*refined, points) > closeness(best, points)) {
                best = *refined;
                bestSupport = s;
            }
        }
    }

    fit.model = best;
    double sum = 0;
    for (const TileMotion& t : field.tiles) {
        double mx = 0, my = 0;
        best.displacement(t.x - cx, t.y - cy, mx, my);
        sum += std::sqrt(mx * mx + my * my);
    }
    fit.size = sum / double(field.tiles.size());
    // The sides count only parts that moved with the model: parts that stayed put are explained by a turn or
    // a zoom about a point beside them, which would let a person moving beside a still background reach the
    // sides through the background.
    const double moving = std::max(clearMotion, 0.5 * fit.size);
    bool side[4] = {};
    for (const Point& p : points) {
        const bool explained = explains(best, p);
        const double travelled = std::sqrt(p.dx * p.dx + p.dy * p.dy);
        if (explained) {
            ++fit.explained;
            if (travelled >= moving) {
                ++fit.moving;
                const auto column = std::int64_t(p.index) % field.columns;
                const auto row = std::int64_t(p.index) / field.columns;
                side[0] = side[0] || column == 0;
                side[1] = side[1] || column == field.columns - 1;
                side[2] = side[2] || row == 0;
                side[3] = side[3] || row == field.rows - 1;
            }
        }
        if (travelled <= 0.5 && !explained) {
            ++fit.stillApart;
        }
    }
    fit.sides = int(side[0]) + int(side[1]) + int(side[2]) + int(side[3]);
    return fit;
}

} // namespace brelt
