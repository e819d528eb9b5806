// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the siren audible with the lid shut: the switch, how long, and the helper's state.
#include "SettingsSection.h"

#include "SettingsRows.h"
#include "security/LidSleep.h"

#include <QComboBox>

#include <algorithm>

namespace brelt::ui {

using namespace settings_rows;

// Lays out the switch that keeps the siren audible with the lid shut, the menu for how long, and
// the lines telling the helper's state. User actions go to the model, and syncLid() repaints the
// widgets from it. The menu needs more than a repaint, because the stored time may be none of its
// entries; syncHoldMenu() adds and removes an entry for that case.
void SettingsSection::buildLid(QVBoxLayout* layout) {
    keepAwake_ = toggle(body_, QStringLiteral("Keep screaming with the lid closed"), "keepAwakeToggle");
    connect(keepAwake_, &QCheckBox::clicked, this,
            [this](bool on) { model().setKeepAudibleWithLidClosed(on); });
    layout->addWidget(keepAwake_);
    layout->addWidget(
        note(body_,
             QStringLiteral("Closing the lid normally silences the siren: the speakers shut off as the "
                            "laptop starts to sleep. This installs a small helper that stops the laptop "
                            "sleeping while the alarm is going, for up to a minute."),
             TextStyle::caption2, Tone::secondary));
    holdRow_ = new QWidget(body_);
    holdRow_->setObjectName(QStringLiteral("holdRow"));
    auto* hold = new QHBoxLayout(holdRow_);
    hold->setContentsMargins(0, 0, 0, 0);
    auto* holdLabel = new QLabel(QStringLiteral("Keep it awake for"), holdRow_);
    holdLabel->setTextFormat(Qt::PlainText);
    hold_ = new QComboBox(holdRow_);
    hold_->setObjectName(QStringLiteral("holdMenu"));
    // The seconds travel as item data, and both the handler and syncHoldMenu() read them from
    // there, so the label can be reworded freely.
    for (double choice : LidSleepSuppression::holdChoices) {
        hold_->addItem(QString::fromStdString(LidSleepSuppression::label(choice)), choice);
    }
    holdLabel->setBuddy(hold_);
    // activated is sent for a choice by the user only, so the index set in syncHoldMenu() does not
    // come back as a new setting.
    connect(hold_, &QComboBox::activated, this,
            [this](int index) { model().setLidHoldSeconds(hold_->itemData(index).toDouble()); });
    hold->addWidget(holdLabel);
    hold->addWidget(hold_);
    hold->addStretch(1);
    layout->addWidget(holdRow_);
    layout->addWidget(
        note(body_,
             QStringLiteral("It holds sleep off only while the siren is sounding, then lets go on its "
                            "own — so a laptop shut in a bag always gets to sleep. Longer is not "
                            "better: every extra minute is another minute it cannot."),
             TextStyle::caption2, Tone::secondary));
    helperState_ = wrappingLabel(body_, TextStyle::caption2, Tone::secondary, "helperState");
    layout->addWidget(helperState_);
    helperMessage_ = wrappingLabel(body_, TextStyle::caption2, Tone::orange, "helperMessage");
    layout->addWidget(helperMessage_);
    auto* recheck = smallButton(body_, QStringLiteral("Re-check"), "recheckButton");
    connect(recheck, &QToolButton::clicked, this, [this] { model().refreshLidHelperState(); });
    layout->addWidget(recheck, 0, Qt::AlignLeft);
}

void SettingsSection::syncLid() {
    const AppModel& m = model();
    setChecked(keepAwake_, m.keepsAudibleWithLidClosed());
    // The explanatory notes and the helper's state stay visible when the switch is off; just the
    // row with the menu goes.
    holdRow_->setVisible(m.keepsAudibleWithLidClosed());
    syncHoldMenu(m.lidHoldSeconds());
    helperState_->setText(QStringLiteral("Helper: ") + QString::fromStdString(m.lidHelperState()));
    helperMessage_->setVisible(m.lidHelperMessage().has_value());
    helperMessage_->setText(QString::fromStdString(m.lidHelperMessage().value_or(std::string())));
}

// Works in three steps: drop leftover entries, find or insert the wanted time, select it. With
// entries 10, 30 and 60, a time of 45 would be inserted at index 2 and selected; a later sync with
// 30 would remove it again.
void SettingsSection::syncHoldMenu(double seconds) {
    // Removing and inserting entries can move the current index; listeners are spared those steps
    // in between.
    const QSignalBlocker blocker(hold_);
    const auto& choices = LidSleepSuppression::holdChoices;
    // A time set by hand that is none of the choices is shown as it is, in its place, rather than as a blank
    // menu; it goes again once another is chosen.
    for (int i = hold_->count() - 1; i >= 0; --i) {
        // The loop runs from the end because removeItem() shifts the later entries down; going
        // forward would skip the one after each removal.
        const double value = hold_->itemData(i).toDouble();
        // An entry equal to the current time is kept even if it is no standard choice, so a
        // repeated sync finds it below and does not insert it twice.
        if (value != seconds && std::find(choices.begin(), choices.end(), value) == choices.end()) {
            hold_->removeItem(i);
        }
    }
    int index = hold_->findData(seconds);
    if (index < 0) {
        index = 0;
        // Stops at the first entry that is not smaller, or past the last one, so the added time
        // keeps ascending entries in order.
        while (index < hold_->count() && hold_->itemData(index).toDouble() < seconds) {
            ++index;
        }
        hold_->insertItem(index, QString::fromStdString(LidSleepSuppression::label(seconds)), seconds);
    }
    hold_->setCurrentIndex(index);
}

} // namespace brelt::ui
