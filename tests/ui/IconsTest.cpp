// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

TEST(Icons, EverySymbolRendersFromTheBuiltInResources) {
    for (const char* name : {"lock.shield", "lock.shield.fill", "bell.badge.fill"}) {
        // The full icon, and the one shown while the application starts.
        for (const QIcon& icon : {brelt::ui::symbolIcon(QString::fromLatin1(name)),
                                  brelt::ui::firstSymbolIcon(QString::fromLatin1(name))}) {
            ASSERT_FALSE(icon.isNull()) << name;
            const QImage image = icon.pixmap(32, 32).toImage();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
                }
            }
            EXPECT_GT(opaque, 50) << name << " draws something";
        }
    }
    EXPECT_TRUE(brelt::ui::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

// Once the symbolic icons are installed in the theme, the tray icons carry their names (for trays that look
// icons up and recolour them) and still draw the built-in pictures (for trays that draw what they are given).
TEST(Icons, SymbolsCarryTheInstalledSymbolicNames) {
    QTemporaryDir theme;
    const QString apps = theme.filePath(QStringLiteral("hicolor/symbolic/apps"));
    ASSERT_TRUE(QDir().mkpath(apps));
    QFile index(theme.filePath(QStringLiteral("hicolor/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                "[symbolic/apps]\nMinSize=8\nSize=16\nMaxSize=512\nType=Scalable\n");
    index.close();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({theme.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    EXPECT_EQ(brelt::ui::symbolIcon(QStringLiteral("lock.shield")).name(), QString()) << "not installed yet";
    for (const char* symbol : {"lock.shield", "lock.shield.fill", "bell.badge.fill"}) {
        const QString name = brelt::ui::symbolicThemeName(QString::fromLatin1(symbol));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(BRELT_SOURCE_DIR "/data/icons/") + name + QStringLiteral(".svg"),
                        apps + QLatin1Char('/') + name + QStringLiteral(".svg")))
            << symbol;
    }
    // As Brelt finds the theme when it starts after the package installed the icons: Qt 6.8 remembers a
    // name it did not find until the theme's folders are set again.
    QIcon::setThemeSearchPaths({theme.path()});
    for (const char* symbol : {"lock.shield", "lock.shield.fill", "bell.badge.fill"}) {
        const QIcon icon = brelt::ui::symbolIcon(QString::fromLatin1(symbol));
        EXPECT_EQ(icon.name(),
                  QStringLiteral("com.tavrinel.Brelt-%1-symbolic").arg(QString::fromLatin1(symbol)));
        const QImage drawn = icon.pixmap(32, 32).toImage();
        // The halo: light pixels around the dark glyph, which the theme's single-colour icon has none of.
        bool light = false;
        for (int y = 0; y < drawn.height() && !light; ++y) {
            for (int x = 0; x < drawn.width() && !light; ++x) {
                const QRgb p = drawn.pixel(x, y);
                light = qAlpha(p) > 128 && qGray(p) > 200;
            }
        }
        EXPECT_TRUE(light) << symbol;
    }
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

} // namespace
