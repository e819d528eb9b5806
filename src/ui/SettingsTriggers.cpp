// SPDX-License-Identifier: GPL-3.0-or-later
// What triggers the alarm, and the movement sensitivity test.
#include "SettingsSection.h"

#include "SettingsRows.h"

#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace brelt::ui {

using namespace settings_rows;

namespace {

// Creates the trigger rows and the movement sensitivity test, then keeps them in step with the
// model. buildTriggers makes the widgets once and routes user actions to model setters;
// syncTriggers carries state the other way, from the model into the widgets. It has to run after
// buildTriggers, because it dereferences the pointers filled there. Signals are blocked where a
// refresh sets the slider or the device list, so showing a value does not count as the owner
// changing it. This constant fixes the slider's resolution: the model works with fractions from 0
// to 1, the slider with whole steps from 0 to 1000.
constexpr int sensitivitySteps = 1000;

// Score and threshold share this format so they can be compared by eye. Rounding can hide a small
// gap: a score of 0.01234 against a threshold of 0.01231 shows 0.0123 twice, yet still turns red,
// because the comparison uses the unrounded values.
QString fourDecimals(double value) {
    return QString::asprintf("%.4f", value);
}

} // namespace

void SettingsSection::buildTriggers(QVBoxLayout* layout) {
    layout->addWidget(
        note(body_, QStringLiteral("What triggers the alarm"), TextStyle::caption, Tone::secondary));
    power_ = toggle(body_, QStringLiteral("Charger unplugged"), "powerToggle");
    // QCheckBox::clicked fires when the user toggles the box, not when code calls setChecked, so a
    // refresh from the model does not come back here as a new choice.
    connect(power_, &QCheckBox::clicked, this, [this](bool on) { model().setPowerEnabled(on); });
    layout->addWidget(power_);
    lid_ = toggle(body_, QStringLiteral("Lid is closed part-way"), "lidToggle");
    connect(lid_, &QCheckBox::clicked, this, [this](bool on) { model().setLidEnabled(on); });
    layout->addWidget(lid_);

    QVBoxLayout* motion = nullptr;
    motionRows_ = group(body_, &motion);
    motionRows_->setObjectName(QStringLiteral("motionRows"));
    motion_ = toggle(motionRows_, QStringLiteral("Laptop is moved (uses the camera)"), "motionToggle");
    connect(motion_, &QCheckBox::clicked, this, [this](bool on) { model().setMotionEnabled(on); });
    motion->addWidget(motion_);
    motion->addWidget(
        note(motionRows_,
             QStringLiteral("The camera light stays on while armed. Video never leaves this laptop "
                            "and is never recorded."),
             TextStyle::caption2, Tone::secondary));

    QVBoxLayout* calibration = nullptr;
    // The calibration rows are children of the motion rows, so hiding the motion group hides them
    // too, whatever their own visibility flag says.
    calibrationRows_ = group(motionRows_, &calibration);
    calibrationRows_->setObjectName(QStringLiteral("calibrationRows"));
    QHBoxLayout* test = row(calibration);
    calibrate_ = new QPushButton(calibrationRows_);
    calibrate_->setObjectName(QStringLiteral("calibrateButton"));
    connect(calibrate_, &QPushButton::clicked, this, [this] {
        // One button both starts and stops the test. The model is asked at the time of the click,
        // so the action does not depend on the button's text, which syncTriggers sets.
        if (model().isCalibrating()) {
            model().stopCalibration();
        } else {
            model().startCalibration();
        }
    });
    liveScore_ = new QLabel(calibrationRows_);
    liveScore_->setObjectName(QStringLiteral("liveScore"));
    applyStyle(liveScore_, TextStyle::caption, Tone::secondary);
    test->addWidget(calibrate_);
    test->addWidget(liveScore_);
    test->addStretch(1);

    QHBoxLayout* sensitivity = row(calibration);
    auto* sensitivityLabel = new QLabel(QStringLiteral("Sensitivity"), calibrationRows_);
    applyStyle(sensitivityLabel, TextStyle::caption2, Tone::secondary);
    sensitivity_ = new QSlider(Qt::Horizontal, calibrationRows_);
    sensitivity_->setObjectName(QStringLiteral("sensitivitySlider"));
    sensitivity_->setRange(0, sensitivitySteps);
    // valueChanged also fires for setValue calls made by code, unlike clicked, which is why
    // syncTriggers blocks signals around its own write. The cast keeps the division from being an
    // integer one: position 350 becomes 0.35 rather than 0.
    connect(sensitivity_, &QSlider::valueChanged, this, [this](int value) {
        model().setMotionSensitivity(static_cast<double>(value) / sensitivitySteps);
    });
    threshold_ = new QLabel(calibrationRows_);
    threshold_->setObjectName(QStringLiteral("threshold"));
    applyStyle(threshold_, TextStyle::caption2, Tone::secondary);
    sensitivity->addWidget(sensitivityLabel);
    sensitivity->addWidget(sensitivity_, 1);
    sensitivity->addWidget(threshold_);
    calibration->addWidget(
        note(calibrationRows_,
             QStringLiteral("Right for more sensitive. The alarm fires when the number above "
                            "crosses this one."),
             TextStyle::caption2, Tone::secondary));
    calibrationHelp_ =
        note(calibrationRows_,
             QStringLiteral("Nudge the laptop: the number should jump. Wave a hand in front of it: "
                            "the number should not. If waving DOES move it, your background is too "
                            "repetitive for this — blinds, tiles and brick confuse it."),
             TextStyle::caption2, Tone::secondary, "calibrationHelp");
    calibration->addWidget(calibrationHelp_);
    motion->addWidget(calibrationRows_);
    layout->addWidget(motionRows_);

    QVBoxLayout* usb = nullptr;
    usbRows_ = group(body_, &usb);
    usbRows_->setObjectName(QStringLiteral("usbRows"));
    usb_ = toggle(usbRows_, QStringLiteral("USB device is pulled out"), "usbToggle");
    connect(usb_, &QCheckBox::clicked, this, [this](bool on) { model().setUsbEnabled(on); });
    usb->addWidget(usb_);
    usbDevice_ = new QComboBox(usbRows_);
    usbDevice_->setObjectName(QStringLiteral("usbDeviceMenu"));
    // The width follows a minimum of twelve characters instead of the longest entry, so a long
    // device name does not force the panel wider.
    usbDevice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    usbDevice_->setMinimumContentsLength(12);
    applyStyle(usbDevice_, TextStyle::caption);
    connect(usbDevice_, &QComboBox::activated, this, [this](int index) {
        // The placeholder row is added without data, so its QVariant is invalid and becomes
        // nullopt, meaning no device. A device row carries its position in the options list, which
        // is one less than its row: row 2 passes 1.
        const QVariant row = usbDevice_->itemData(index);
        model().chooseUsbDevice(row.isValid() ? std::optional<std::size_t>(row.toULongLong()) : std::nullopt);
    });
    usb->addWidget(usbDevice_);
    usb->addWidget(
        note(usbRows_,
             QStringLiteral("Tie a USB key or a breakaway cable to yourself: pulling it out of the "
                            "laptop sets the alarm off."),
             TextStyle::caption2, Tone::secondary));
    layout->addWidget(usbRows_);

    nothingEnabled_ =
        note(body_, QStringLiteral("Nothing is set to watch for anything — arming will refuse."),
             TextStyle::caption2, Tone::orange, "nothingEnabled");
    layout->addWidget(nothingEnabled_);
}

void SettingsSection::syncTriggers() {
    const AppModel& m = model();
    setChecked(power_, m.powerEnabled());
    lid_->setVisible(m.lidAvailable());
    // The wording depends on the kind of sensor: a lid reported as a switch is simply closed,
    // otherwise the text speaks of closing part-way.
    lid_->setText(m.lidIsSwitch() ? QStringLiteral("Lid is closed")
                                  : QStringLiteral("Lid is closed part-way"));
    setChecked(lid_, m.lidEnabled());
    motionRows_->setVisible(m.motionAvailable());
    setChecked(motion_, m.motionEnabled());
    calibrationRows_->setVisible(m.motionEnabled());
    calibrate_->setText(m.isCalibrating() ? QStringLiteral("Stop test") : QStringLiteral("Test sensitivity"));
    // Without a score the label is hidden and its old text and tone stay in place unseen; both are
    // replaced before a new score is shown.
    liveScore_->setVisible(m.liveMotionScore().has_value());
    if (const auto score = m.liveMotionScore()) {
        liveScore_->setText(fourDecimals(*score));
        setTone(liveScore_, scoreIsAlarming(*score, m.motionThreshold()) ? Tone::red : Tone::secondary);
    }
    {
        // Without the blocker, setValue would emit valueChanged and write the rounded position
        // back to the model, so a stored 0.3504 would turn into 0.35 just by being shown.
        const QSignalBlocker blocker(sensitivity_);
        // Rounds to the nearest step, where a plain cast would cut down: 0.3506 gives 350.6 and
        // lands on 351, not 350.
        sensitivity_->setValue(static_cast<int>(std::lround(m.motionSensitivity() * sensitivitySteps)));
    }
    threshold_->setText(fourDecimals(m.motionThreshold()));
    calibrationHelp_->setVisible(m.isCalibrating());
    usbRows_->setVisible(m.usbAvailable());
    setChecked(usb_, m.usbEnabled());
    syncUsbDevices();
    nothingEnabled_->setVisible(m.nothingEnabled());
}

void SettingsSection::syncUsbDevices() {
    const auto options = model().usbDeviceOptions();
    const QSignalBlocker blocker(usbDevice_);
    // Rebuilt only when the rows differ, so that an open list is not pulled from under the owner.
    bool same = usbDevice_->count() == static_cast<int>(options.size()) + 1;
    // The loop stops at the first label that differs and does not start when the counts already
    // do. Comparing labels is enough, because the data of a row is its position, which is the same
    // for an equal list.
    for (std::size_t i = 0; same && i < options.size(); ++i) {
        same = usbDevice_->itemText(static_cast<int>(i) + 1) == QString::fromStdString(options[i].label);
    }
    if (!same) {
        usbDevice_->clear();
        usbDevice_->addItem(QStringLiteral("Choose a device…"));
        for (std::size_t i = 0; i < options.size(); ++i) {
            // Stored as qulonglong to match the toULongLong call that reads it when a row is
            // activated.
            usbDevice_->addItem(QString::fromStdString(options[i].label), QVariant::fromValue<qulonglong>(i));
        }
    }
    // Row 0 is the placeholder and stays selected when no option is marked as chosen. If several
    // were marked, the last one would win.
    int current = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].chosen) {
            current = static_cast<int>(i) + 1;
        }
    }
    // Set even when the rows were kept, since the chosen device can change while the labels stay
    // the same.
    usbDevice_->setCurrentIndex(current);
}

} // namespace brelt::ui
