// SPDX-License-Identifier: GPL-3.0-or-later
#include "SubscribeQRCode.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace brelt::ui::SubscribeQRCode {

namespace {
// Encodes text as a QR code and paints it, enlarged, on a white square. The library's result is
// held by a unique_ptr with this deleter, so it is freed on each return path. The code is first
// drawn at one pixel per module, then scaled up in one step.
struct CodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
} // namespace

std::optional<QImage> image(const std::string& text, double scale) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (text.empty() || !(scale > 0)) {
        return std::nullopt;
    }
    // The bytes as they are (8-bit mode): the text is UTF-8 already and must reach the phone unchanged.
    std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const int modules = code->width;
    QImage bitmap(modules, modules, QImage::Format_RGB32);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of a module's byte tells dark from light; the other bits are ignored
            // here.
            const bool dark = (code->data[y * modules + x] & 1) != 0;
            bitmap.setPixel(x, y, dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    // With 25 modules at scale 4, the code takes 100 pixels and each margin 16, giving a side of
    // 132.
    const int scaled = static_cast<int>(std::lround(modules * scale));
    const int margin = static_cast<int>(std::lround(4 * scale));
    const int side = 2 * margin + scaled;
    QImage result(side, side, QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(margin, margin, scaled, scaled), bitmap);
    painter.end();
    return result;
}

} // namespace brelt::ui::SubscribeQRCode
