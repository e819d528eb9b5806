// SPDX-License-Identifier: GPL-3.0-or-later
// Setting or changing the passcode.
#include "SettingsSection.h"

#include "SettingsRows.h"

#include <QLineEdit>
#include <QPushButton>

namespace brelt::ui {

using namespace settings_rows;

// Takes a new passcode and hands it to the model, with a title and button text that depend on
// whether one is already set. The button follows the field and can be pressed only while there is
// text in it.
void SettingsSection::buildPasscode(QVBoxLayout* layout) {
    passcodeTitle_ = wrappingLabel(body_, TextStyle::caption, Tone::secondary, "passcodeTitle");
    layout->addWidget(passcodeTitle_);
    newPasscode_ = new QLineEdit(body_);
    newPasscode_->setObjectName(QStringLiteral("newPasscode"));
    newPasscode_->setEchoMode(QLineEdit::Password);
    newPasscode_->setPlaceholderText(QStringLiteral("New passcode"));
    // The field takes plain key presses, so no input method composes or suggests from the
    // passcode.
    newPasscode_->setAttribute(Qt::WA_InputMethodEnabled, false);
    newPasscode_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(newPasscode_);
    changePasscode_ = new QPushButton(body_);
    changePasscode_->setObjectName(QStringLiteral("changePasscodeButton"));
    connect(newPasscode_, &QLineEdit::textChanged, this,
            [this] { changePasscode_->setEnabled(!newPasscode_->text().isEmpty()); });
    connect(changePasscode_, &QPushButton::clicked, this, [this] {
        const std::string code = newPasscode_->text().toStdString();
        // The text is copied first, then the field is emptied before the model acts on it.
        // Clearing also disables the button, through textChanged.
        newPasscode_->clear();
        model().changePasscode(code);
    });
    // Needed once by hand: the field starts empty, and textChanged has not been sent yet.
    changePasscode_->setEnabled(false);
    layout->addWidget(changePasscode_, 0, Qt::AlignLeft);
}

void SettingsSection::clearPasscodeField() {
    newPasscode_->clear();
}

void SettingsSection::syncPasscode() {
    const AppModel& m = model();
    passcodeTitle_->setText(
        m.hasPasscode() ? QStringLiteral("Change passcode")
                        : QStringLiteral("Set a passcode (optional — unlocking the screen already disarms)"));
    changePasscode_->setText(m.hasPasscode() ? QStringLiteral("Change") : QStringLiteral("Set"));
}

} // namespace brelt::ui
