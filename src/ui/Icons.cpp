// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icons live in a static library, whose resource registration the linker would otherwise drop.
static void registerIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace brelt::ui {

namespace {

// The dark glyph over a light halo of its own outline, so it reads on light and dark panels alike.
QPixmap render(QSvgRenderer& renderer, int size) {
    QImage glyph(size, size, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        renderer.render(&painter);
    }
    QImage halo(size, size, QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    {
        QPainter painter(&halo);
        const int r = std::max(1, size / 22);
        for (int dx = -r; dx <= r; ++dx) {
            for (int dy = -r; dy <= r; ++dy) {
                painter.drawImage(dx, dy, glyph);
            }
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(halo.rect(), QColor(255, 255, 255, 230));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, glyph);
    }
    return QPixmap::fromImage(halo);
}

} // namespace

QIcon symbolIcon(const QString& name) {
    registerIcons();
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    QIcon icon;
    if (!renderer.isValid()) {
        return icon;
    }
    for (int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(render(renderer, size));
    }
    return icon;
}

} // namespace brelt::ui
