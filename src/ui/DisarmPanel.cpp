// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisarmPanel.h"

#include "Style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brelt::ui {

namespace {

QLineEdit* secureField(QWidget* parent, const QString& placeholder, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    // Nothing typed here may end up in an input method's history or a clipboard manager.
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    return field;
}

// Passing the parent installs the layout on it. The margins are zero because MenuBarContent, which
// holds both views, already puts its own margin around them.
QVBoxLayout* stack(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

} // namespace

DisarmPanel::DisarmPanel(std::shared_ptr<AppModel> model, QWidget* parent)
    : ModelView(std::move(model), parent) {
    auto* layout = stack(this);
    hint_ = wrappingLabel(this, TextStyle::caption, Tone::secondary, "disarmHint");
    field_ = secureField(this, QStringLiteral("Passcode"), "passcodeField");
    disarm_ = new QPushButton(QStringLiteral("Disarm"), this);
    disarm_->setObjectName(QStringLiteral("disarmButton"));
    disarm_->setDefault(true);
    layout->addWidget(hint_);
    layout->addWidget(field_);
    layout->addWidget(disarm_, 0, Qt::AlignLeft);

    // setText() does not emit textEdited, so when sync() writes the model's entry into the field,
    // that write is not sent back to the model as if it had been typed.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model().setPasscodeEntry(text.toStdString()); });
    // Return works even with nothing typed: the model answers that itself.
    connect(field_, &QLineEdit::returnPressed, this, [this] { this->model().disarm(); });
    connect(disarm_, &QPushButton::clicked, this, [this] { this->model().disarm(); });
    // Last, because it runs sync() at once, and sync() uses all three widgets.
    startSyncing();
}

void DisarmPanel::sync() {
    const AppModel& m = model();
    // The two ways to disarm are shown independently: the hint follows the screen lock, the field
    // and button follow the passcode. With a screen lock and no passcode, the hint stands alone.
    hint_->setVisible(m.screenLockEnabled());
    hint_->setText(m.hasPasscode() ? QStringLiteral("Unlock the screen to disarm, or enter your passcode.")
                                   : QStringLiteral("Unlock the screen to disarm."));
    field_->setVisible(m.hasPasscode());
    disarm_->setVisible(m.hasPasscode());
    const QString entry = QString::fromStdString(m.passcodeEntry());
    // Only a real difference is written, since setText() moves the cursor to the end and this runs
    // after every model notification. While someone types, the entry normally equals the text
    // already; when the model clears its entry, the field is emptied here.
    if (field_->text() != entry) {
        field_->setText(entry);
    }
    disarm_->setEnabled(!entry.isEmpty());
}

PasscodeSetupField::PasscodeSetupField(std::shared_ptr<AppModel> model, QWidget* parent)
    : ModelView(std::move(model), parent) {
    auto* layout = stack(this);
    auto* prompt = wrappingLabel(this, TextStyle::caption, Tone::secondary, "setupPrompt");
    prompt->setText(QStringLiteral("Choose a passcode to disarm the alarm."));
    field_ = secureField(this, QStringLiteral("Passcode"), "setupField");
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    layout->addWidget(prompt);
    layout->addWidget(field_);
    layout->addWidget(save_, 0, Qt::AlignLeft);

    // textChanged also fires for clear(), so Save is disabled again when code empties the field,
    // not just when the user does.
    connect(field_, &QLineEdit::textChanged, this, [this] { save_->setEnabled(!field_->text().isEmpty()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    // The field starts empty without emitting textChanged, so the first state is set by hand.
    save_->setEnabled(false);
    startSyncing();
}

// Nothing to bring in line: the typed text lives in the field alone and Save follows textChanged.
void PasscodeSetupField::sync() {}

void PasscodeSetupField::save() {
    // Copied before clear() would lose it. Return gets here even while Save is disabled, so the
    // entry can be empty and the model has to deal with that.
    const std::string entry = field_->text().toStdString();
    field_->clear();
    model().setPasscode(entry);
}

void PasscodeSetupField::clear() {
    field_->clear();
}

} // namespace brelt::ui
