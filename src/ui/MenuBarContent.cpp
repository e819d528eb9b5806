// SPDX-License-Identifier: GPL-3.0-or-later
#include "MenuBarContent.h"

#include "DisarmPanel.h"
#include "SettingsSection.h"
#include "Style.h"

#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brelt::ui {

namespace {

QFrame* divider(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Without a message the label is hidden, which takes its row out of the layout, and its old text
// is dropped too.
void showMessage(QLabel* label, const std::optional<std::string>& text) {
    label->setVisible(text.has_value());
    label->setText(QString::fromStdString(text.value_or(std::string())));
}

} // namespace

// The model is copied to the base, not moved, because the setup field, the disarm panel and the
// settings are each given it further down.
MenuBarContent::MenuBarContent(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent)
    : ModelView(model, parent)
    , quit_(std::move(quit)) {
    setObjectName(QStringLiteral("menuBarContent"));
    // With the width fixed, a longer message wraps and makes the panel taller, never wider;
    // PanelWindow then follows the height.
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    applyStyle(status_, TextStyle::headline);
    sirenLine_ = wrappingLabel(this, TextStyle::caption, Tone::secondary, "sirenLine");
    setup_ = new PasscodeSetupField(model, this);
    setup_->setObjectName(QStringLiteral("passcodeSetup"));
    arm_ = new QPushButton(QStringLiteral("Arm"), this);
    arm_->setObjectName(QStringLiteral("armButton"));
    arm_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    arm_->setToolTip(QStringLiteral("Arm (Ctrl+A)"));
    // Written with this-> because the constructor's parameter of the same name hides the accessor.
    connect(arm_, &QPushButton::clicked, this, [this] { this->model().arm(); });
    disarm_ = new DisarmPanel(model, this);
    disarm_->setObjectName(QStringLiteral("disarmPanel"));
    protectionWarning_ = wrappingLabel(this, TextStyle::caption, Tone::orange, "protectionWarning");
    startupMessage_ = wrappingLabel(this, TextStyle::caption, Tone::orange, "startupMessage");
    errorMessage_ = wrappingLabel(this, TextStyle::caption, Tone::red, "errorMessage");
    warningMessage_ = wrappingLabel(this, TextStyle::caption, Tone::orange, "warningMessage");
    settingsDivider_ = divider(this, "settingsDivider");
    settings_ = new SettingsSection(model, this);
    settings_->setObjectName(QStringLiteral("settingsSection"));
    quitButton_ = new QPushButton(QStringLiteral("Quit"), this);
    quitButton_->setObjectName(QStringLiteral("quitButton"));
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        // The state is read again at the click, so quitting does not depend on the button's
        // enabled state alone. The second test is for an empty function, which would throw when
        // called.
        if (this->model().state().isDisarmed() && quit_) {
            quit_();
        }
    });
    quitHint_ = wrappingLabel(this, TextStyle::caption, Tone::secondary, "quitHint");
    quitHint_->setText(QStringLiteral("Disarm to quit."));

    // The order of this list is the order on screen, top to bottom. The Arm button is aligned left
    // to keep its natural width; the empty alignment lets the others fill the row.
    for (QWidget* widget : std::initializer_list<QWidget*>{status_, sirenLine_, setup_, arm_, disarm_,
                                                           protectionWarning_, startupMessage_, errorMessage_,
                                                           warningMessage_, settingsDivider_, settings_}) {
        layout->addWidget(widget, 0, widget == arm_ ? Qt::AlignLeft : Qt::Alignment());
    }
    layout->addWidget(divider(this, "quitDivider"));
    layout->addWidget(quitButton_, 0, Qt::AlignLeft);
    layout->addWidget(quitHint_);
    // Only now do all the widgets that sync() touches exist.
    startSyncing();
}

// Used for the status line here and for the tooltip in MenuBarLabel, so the two are worded alike.
QString MenuBarContent::statusText(const AppModel& model) {
    return statusText(model.state(), model.graceRemaining());
}

QString MenuBarContent::statusText(const AlarmState& state, std::optional<std::int64_t> graceRemaining) {
    if (state.isArmed()) {
        return QStringLiteral("Armed");
    }
    if (state.isGrace()) {
        // Only a missing count takes the wording without seconds: 7 gives "Triggered — 7s to
        // disarm", and 0 still gives "Triggered — 0s to disarm".
        if (const auto left = graceRemaining) {
            return QStringLiteral("Triggered — %1s to disarm").arg(*left);
        }
        return QStringLiteral("Triggered — disarm now");
    }
    if (state.isFiring()) {
        return QStringLiteral("ALARM");
    }
    return QStringLiteral("Disarmed");
}

void MenuBarContent::sync() {
    const AppModel& m = model();
    const bool disarmed = m.state().isDisarmed();
    status_->setText(statusText(m));
    // Visibility depends on firing alone. The text below is set in every state, so the hidden line
    // may well say that the siren is silent while nothing is firing.
    sirenLine_->setVisible(m.isFiring());
    if (m.isSirenSounding()) {
        sirenLine_->setText(QStringLiteral("Siren sounding"));
        setTone(sirenLine_, Tone::secondary);
    } else {
        sirenLine_->setText(QStringLiteral("Siren silent — check audio output"));
        setTone(sirenLine_, Tone::red);
    }
    // Exactly one of these three is visible: the setup field while a passcode is still needed,
    // otherwise Arm when disarmed and the disarm panel in every other state. Keep the conditions
    // exclusive when changing one.
    setup_->setVisible(m.needsPasscodeSetup());
    arm_->setVisible(!m.needsPasscodeSetup() && disarmed);
    disarm_->setVisible(!m.needsPasscodeSetup() && !disarmed);
    // This warning is withheld once armed; the three messages after it are shown in any state.
    showMessage(protectionWarning_, disarmed ? m.protectionWarning() : std::nullopt);
    showMessage(startupMessage_, m.startupMessage());
    showMessage(errorMessage_, m.errorMessage());
    showMessage(warningMessage_, m.warningMessage());
    settingsDivider_->setVisible(!m.needsPasscodeSetup());
    settings_->setVisible(!m.needsPasscodeSetup());
    // Quit stays in place but disabled while not disarmed, and the hint under it tells why.
    quitButton_->setEnabled(disarmed);
    quitHint_->setVisible(!disarmed);
}

void MenuBarContent::forgetTypedPasscodes() {
    // The disarm panel is left out on purpose: its text belongs to the model, and the next sync()
    // would put it back.
    setup_->clear();
    settings_->clearPasscodeField();
}

} // namespace brelt::ui
