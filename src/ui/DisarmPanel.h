// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModelView.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brelt::ui {

// How to disarm while armed, counting down or firing: unlock the session, or type the passcode. The typed
// text lives in the model, so it survives the panel closing until the model clears it.
class DisarmPanel final : public ModelView {
public:
    DisarmPanel(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

private:
    void sync() override;

    QLabel* hint_;
    QLineEdit* field_;
    QPushButton* disarm_;
};

// Asks for a first passcode. What is typed stays in this view until Save, and is cleared by Save whatever the
// model makes of it.
class PasscodeSetupField final : public ModelView {
public:
    PasscodeSetupField(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Empties the field (when the panel closes: a half-typed passcode is not kept around).
    void clear();

private:
    void sync() override;
    void save();

    QLineEdit* field_;
    QPushButton* save_;
};

} // namespace brelt::ui
