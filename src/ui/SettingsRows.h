// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small builders every settings group uses, so that the groups look alike.

#include "Style.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace brelt::ui::settings_rows {

inline QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

inline QLabel* note(QWidget* parent, const QString& text, TextStyle textStyle, Tone tone,
                    const char* name = "") {
    QLabel* label = wrappingLabel(parent, textStyle, tone, name);
    label->setText(text);
    return label;
}

inline QCheckBox* toggle(QWidget* parent, const QString& text, const char* name) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A switch whose text is too long for one line of the narrow panel: a check box without text and a wrapping
// label beside it. A click on the label reaches the row (a label takes no clicks), which toggles the box.
class WrappingToggle final : public QWidget {
public:
    WrappingToggle(QWidget* parent, const QString& text, const char* name)
        : QWidget(parent)
        , box_(new QCheckBox(this)) {
        box_->setObjectName(QString::fromLatin1(name));
        box_->setAccessibleName(text);
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(box_, 0, Qt::AlignTop);
        layout->addWidget(label, 1);
    }
    QCheckBox* box() const { return box_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (isEnabled() && rect().contains(event->position().toPoint())) {
            box_->click();
        }
        QWidget::mouseReleaseEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QCheckBox* box_;
};

// Compact: three of them share a row of the narrow panel.
inline QToolButton* smallButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    applyStyle(button, TextStyle::caption2);
    return button;
}

// A widget of its own for rows that come and go together.
inline QWidget* group(QWidget* parent, QVBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(10);
    return widget;
}

inline QHBoxLayout* row(QVBoxLayout* into) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    into->addLayout(layout);
    return layout;
}

inline void setChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

} // namespace brelt::ui::settings_rows
