// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

TEST(Icons, EverySymbolRendersFromTheBuiltInResources) {
    for (const char* name : {"lock.shield", "lock.shield.fill", "bell.badge.fill"}) {
        const QIcon icon = brelt::ui::symbolIcon(QString::fromLatin1(name));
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
    EXPECT_TRUE(brelt::ui::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

} // namespace
