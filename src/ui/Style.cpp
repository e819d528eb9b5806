// SPDX-License-Identifier: GPL-3.0-or-later
#include "Style.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QSizePolicy>

namespace brelt::ui {

namespace {

// Turns the panel's text styles and tones into fonts and colours and applies them to widgets.
// Sizes are fractions of the application font, and red and orange come in two shades picked by how
// light the window background is. wrappingLabel goes through applyStyle, which sets the font and
// hands the colour to setTone.
double fraction(TextStyle style) {
    switch (style) {
    case TextStyle::body:
    case TextStyle::headline:
        return 1.0;
    case TextStyle::callout:
        return 0.93;
    case TextStyle::caption:
        return 0.86;
    case TextStyle::caption2:
        return 0.8;
    }
    return 1.0;
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QFont styleFont(TextStyle style) {
    QFont f = QApplication::font();
    // A QFont is sized in points or in pixels, and the unit not in use reads as -1, so the one
    // that is set gets scaled.
    if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * fraction(style));
    } else if (f.pixelSize() > 0) {
        // Adding 0.5 rounds to the nearest pixel, with a floor of 8: caption2 turns 12 into 10,
        // and 9 into 8 rather than 7.
        f.setPixelSize(std::max(8, static_cast<int>(f.pixelSize() * fraction(style) + 0.5)));
    }
    if (style == TextStyle::headline) {
        f.setWeight(QFont::DemiBold);
    }
    return f;
}

QColor toneColor(Tone tone, const QWidget* on) {
    const QPalette palette = on != nullptr ? on->palette() : QApplication::palette();
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::normal:
        return palette.color(QPalette::WindowText);
    case Tone::secondary:
        return palette.color(QPalette::PlaceholderText);
    case Tone::red:
        return dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xb7, 0x1c, 0x1c);
    case Tone::orange:
        return dark ? QColor(0xff, 0xb3, 0x47) : QColor(0xa8, 0x4b, 0x00);
    }
    return palette.color(QPalette::WindowText);
}

void applyStyle(QWidget* widget, TextStyle textStyle) {
    widget->setFont(styleFont(textStyle));
}

void applyStyle(QLabel* label, TextStyle textStyle, Tone tone) {
    // Labels show text from outside too (a helper's error, a server's name): never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(styleFont(textStyle));
    setTone(label, tone);
}

void setTone(QLabel* label, Tone tone) {
    QPalette palette = label->palette();
    // The colour is worked out from the parent's palette because the label's own WindowText holds
    // the previous tone; reading that back would make Tone::normal keep an old red.
    palette.setColor(QPalette::WindowText, toneColor(tone, label->parentWidget()));
    label->setPalette(palette);
    label->setProperty("tone", static_cast<int>(tone));
}

QLabel* wrappingLabel(QWidget* parent, TextStyle textStyle, Tone tone, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    applyStyle(label, textStyle, tone);
    return label;
}

} // namespace brelt::ui
