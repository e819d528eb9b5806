// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModelView.h"

#include <functional>

class QLabel;
class QPushButton;
class QFrame;

namespace brelt::ui {

class DisarmPanel;
class PasscodeSetupField;
class SettingsSection;

// The panel: the status line, the control that arms or disarms, the model's messages, the settings and Quit.
class MenuBarContent final : public ModelView {
public:
    static constexpr int width = 280;
    static constexpr int margin = 12;
    static constexpr int spacing = 8;

    // `quit` ends the application; it is only reachable while disarmed.
    MenuBarContent(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent = nullptr);

    static QString statusText(const AppModel& model);
    static QString statusText(const AlarmState& state, std::optional<std::int64_t> graceRemaining);

    SettingsSection* settings() const { return settings_; }
    // Forgets what was typed into the panel's own passcode fields (the panel is closing).
    void forgetTypedPasscodes();

private:
    void sync() override;

    std::function<void()> quit_;
    QLabel* status_;
    QLabel* sirenLine_;
    PasscodeSetupField* setup_;
    QPushButton* arm_;
    DisarmPanel* disarm_;
    QLabel* protectionWarning_;
    QLabel* startupMessage_;
    QLabel* errorMessage_;
    QLabel* warningMessage_;
    QFrame* settingsDivider_;
    SettingsSection* settings_;
    QPushButton* quitButton_;
    QLabel* quitHint_;
};

} // namespace brelt::ui
