// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <initializer_list>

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

// Our pixmaps under a name from the icon theme. A tray that draws what it is given (an X11 tray) draws the
// pixmaps; one that looks icons up by name (GNOME Shell's, Plasma's) finds the symbolic icon and colours it
// like the panel's own.
class NamedIconEngine final : public QIconEngine {
public:
    NamedIconEngine(QIcon pixmaps, QString name)
        : pixmaps_(std::move(pixmaps))
        , name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        pixmaps_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmaps_.pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmaps_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return pixmaps_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("brelt-named"); }
    QIconEngine* clone() const override { return new NamedIconEngine(pixmaps_, name_); }

private:
    QIcon pixmaps_;
    QString name_;
};

// The built-in picture at each size; a null icon for a name that has none.
QIcon renderedSymbol(const QString& name, std::initializer_list<int> sizes) {
    registerIcons();
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    QIcon icon;
    if (renderer.isValid()) {
        for (int size : sizes) {
            icon.addPixmap(render(renderer, size));
        }
    }
    return icon;
}

} // namespace

QString symbolicThemeName(const QString& name) {
    return QStringLiteral("com.tavrinel.Brelt-%1-symbolic").arg(name);
}

QIcon symbolIcon(const QString& name) {
    const QIcon icon = renderedSymbol(name, {16, 22, 24, 32, 48, 64});
    if (icon.isNull()) {
        return icon;
    }
    // Only a name the theme has: a tray that found nothing under it would show nothing.
    const QString themed = symbolicThemeName(name);
    if (QIcon::hasThemeIcon(themed)) {
        return QIcon(new NamedIconEngine(icon, themed)); // the icon owns its engine
    }
    return icon;
}

QIcon firstSymbolIcon(const QString& name) {
    return renderedSymbol(name, {22});
}

QIcon applicationIcon() {
    registerIcons();
    return QIcon::fromTheme(QStringLiteral("com.tavrinel.Brelt"),
                            QIcon(QStringLiteral(":/icons/com.tavrinel.Brelt.svg")));
}

} // namespace brelt::ui
