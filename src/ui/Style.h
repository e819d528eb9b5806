// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace brelt::ui {

// The panel's text styles, each a fixed fraction of the desktop's own font so they follow its size.
enum class TextStyle { body, headline, callout, caption, caption2 };
enum class Tone { normal, secondary, red, orange };

// The desktop's UI fonts (DejaVu Sans, Noto Sans, Cantarell…) draw digits of one width already, so numbers
// that change in place do not jitter.
QFont styleFont(TextStyle style);
// Red and orange dark enough to read on a light window, light enough on a dark one.
QColor toneColor(Tone tone, const QWidget* on);

// Applies a style and a tone to a label (and keeps the colour when the palette changes theme).
void applyStyle(QLabel* label, TextStyle textStyle, Tone tone = Tone::normal);
void applyStyle(QWidget* widget, TextStyle textStyle);
// Changes only the colour; the tone is kept in the label's "tone" property.
void setTone(QLabel* label, Tone tone);

// A label that wraps within the panel's width and always shows all of its lines.
QLabel* wrappingLabel(QWidget* parent, TextStyle textStyle, Tone tone, const char* objectName);

} // namespace brelt::ui
