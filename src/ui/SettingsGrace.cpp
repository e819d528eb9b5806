// SPDX-License-Identifier: GPL-3.0-or-later
// The grace period before the responses fire.
#include "SettingsSection.h"

#include "SettingsRows.h"

#include <QSlider>

#include <cmath>

namespace brelt::ui {

using namespace settings_rows;

// Builds the slider for the delay before the siren and the switch that arms on screen lock, and
// words the delay for the user. The controls write to the model as they are used; syncGrace() goes
// the other way and repaints them from it, so buildGrace() must have made the widgets first. Both
// wordings test for exactly zero and then cut off the fraction, so 12.9 reads as 12s.
QString SettingsSection::graceValue(double seconds) {
    if (seconds == 0) {
        return QStringLiteral("None");
    }
    return QStringLiteral("%1s").arg(static_cast<long long>(std::trunc(seconds)));
}

QString SettingsSection::graceExplanation(double seconds) {
    if (seconds == 0) {
        return QStringLiteral("The siren fires the instant the charger is pulled.");
    }
    return QStringLiteral("You get %1s to disarm before the siren starts.")
        .arg(static_cast<long long>(std::trunc(seconds)));
}

void SettingsSection::buildGrace(QVBoxLayout* layout) {
    QHBoxLayout* title = row(layout);
    auto* label = new QLabel(QStringLiteral("Grace period"), body_);
    applyStyle(label, TextStyle::caption, Tone::secondary);
    graceValue_ = new QLabel(body_);
    graceValue_->setObjectName(QStringLiteral("graceValue"));
    applyStyle(graceValue_, TextStyle::caption);
    title->addWidget(label);
    title->addStretch(1);
    title->addWidget(graceValue_);
    grace_ = new QSlider(Qt::Horizontal, body_);
    grace_->setObjectName(QStringLiteral("graceSlider"));
    grace_->setRange(0, 60);
    grace_->setSingleStep(1);
    grace_->setPageStep(5);
    // valueChanged follows drags and keys, so the model is updated during the movement. It also
    // follows setValue(), which is why syncGrace() has to block it.
    connect(grace_, &QSlider::valueChanged, this, [this](int value) { model().setGraceSeconds(value); });
    layout->addWidget(grace_);
    graceExplanation_ = wrappingLabel(body_, TextStyle::caption2, Tone::secondary, "graceExplanation");
    layout->addWidget(graceExplanation_);
    armOnLock_ = toggle(body_, QStringLiteral("Arm when the screen locks"), "armOnLockToggle");
    connect(armOnLock_, &QCheckBox::clicked, this, [this](bool on) { model().setArmOnLock(on); });
    layout->addWidget(armOnLock_);
    layout->addWidget(
        note(body_,
             QStringLiteral("However it locks: a shortcut, closing the lid, the desktop's idle lock. "
                            "With \"Lock the screen\" on, unlocking disarms."),
             TextStyle::caption2, Tone::secondary));
}

void SettingsSection::syncGrace() {
    const AppModel& m = model();
    graceValue_->setText(graceValue(m.graceSeconds()));
    {
        // Unblocked, setValue() would send the cut and clamped number back to the model: 12.9
        // would be stored as 12, and 90 as 60, the end of the slider's range.
        const QSignalBlocker blocker(grace_);
        grace_->setValue(static_cast<int>(std::trunc(m.graceSeconds())));
    }
    graceExplanation_->setText(graceExplanation(m.graceSeconds()));
    setChecked(armOnLock_, m.armOnLock());
}

} // namespace brelt::ui
