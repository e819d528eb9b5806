// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModelView.h"

#include <QString>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QButtonGroup;
class QToolButton;
class QVBoxLayout;

namespace brelt::ui {

// The collapsible settings block: what triggers the alarm, what happens when it fires, the grace period,
// phone alerts and pairing, keeping the siren audible with the lid shut, start at login and the passcode.
// Shown but inert unless the alarm is disarmed. A running sensitivity test ends when the section collapses or
// hides.
class SettingsSection final : public ModelView {
public:
    SettingsSection(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    PairingTarget phone() const { return phone_; }

    // The tallest the body may be on a screen whose usable height is given (nothing: no screen).
    static int bodyHeightLimit(std::optional<int> availableScreenHeight);
    // "Show 2 saved photos", "None", "12s"…, the texts that depend on numbers.
    static QString savedPhotosLabel(std::int64_t count);
    static QString graceValue(double seconds);
    static QString graceExplanation(double seconds);
    // The live score is shown red only when it is above the threshold, not when equal.
    static bool scoreIsAlarming(double score, double threshold) { return score > threshold; }

    // Empties the view's own passcode field.
    void clearPasscodeField();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void sync() override;
    void build();
    void fitBody();

    // Each group builds its rows into the body and shows the model in them (one file per group).
    void buildTriggers(QVBoxLayout* layout);
    void syncTriggers();
    void buildResponses(QVBoxLayout* layout);
    void syncResponses();
    void buildGrace(QVBoxLayout* layout);
    void syncGrace();
    void buildPhone(QVBoxLayout* layout);
    void syncPhone();
    void syncPairing();
    void buildLid(QVBoxLayout* layout);
    void syncLid();
    void syncHoldMenu(double seconds);
    void syncUsbDevices();
    void buildPasscode(QVBoxLayout* layout);
    void syncPasscode();

    bool expanded_ = false;
    PairingTarget phone_ = PairingTarget::iPhone;
    // The payload the code shows; nothing before the first sync, so that an empty one hides the row too.
    std::optional<std::string> shownPayload_;

    QToolButton* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* lockedNote_ = nullptr;

    QCheckBox* power_ = nullptr;
    QCheckBox* lid_ = nullptr;
    QWidget* motionRows_ = nullptr;
    QCheckBox* motion_ = nullptr;
    QWidget* calibrationRows_ = nullptr;
    QPushButton* calibrate_ = nullptr;
    QLabel* liveScore_ = nullptr;
    QSlider* sensitivity_ = nullptr;
    QLabel* threshold_ = nullptr;
    QLabel* calibrationHelp_ = nullptr;
    QWidget* usbRows_ = nullptr;
    QCheckBox* usb_ = nullptr;
    QComboBox* usbDevice_ = nullptr;
    QLabel* nothingEnabled_ = nullptr;

    QCheckBox* siren_ = nullptr;
    QCheckBox* screenLock_ = nullptr;
    QWidget* snapshotRows_ = nullptr;
    QCheckBox* snapshot_ = nullptr;
    QToolButton* savedPhotos_ = nullptr;

    QLabel* graceValue_ = nullptr;
    QSlider* grace_ = nullptr;
    QLabel* graceExplanation_ = nullptr;
    QCheckBox* armOnLock_ = nullptr;

    QCheckBox* alert_ = nullptr;
    QWidget* alertRows_ = nullptr;
    QLabel* sentThrough_ = nullptr;
    QCheckBox* silence_ = nullptr;
    QComboBox* silenceDelay_ = nullptr;
    QLabel* silenceNote_ = nullptr;
    QCheckBox* location_ = nullptr;
    QLabel* locationNote_ = nullptr;
    LocationModel::Subscription locationSubscription_;
    QButtonGroup* phoneChooser_ = nullptr;
    QWidget* codeRow_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* scanOutcome_ = nullptr;
    QLabel* topic_ = nullptr;

    QCheckBox* keepAwake_ = nullptr;
    QWidget* holdRow_ = nullptr;
    QComboBox* hold_ = nullptr;
    QLabel* helperState_ = nullptr;
    QLabel* helperMessage_ = nullptr;

    QCheckBox* launchAtLogin_ = nullptr;

    QLabel* passcodeTitle_ = nullptr;
    QLineEdit* newPasscode_ = nullptr;
    QPushButton* changePasscode_ = nullptr;

    QLabel* settingsMessage_ = nullptr;
};

} // namespace brelt::ui
