// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsSection.h"

#include "Style.h"
#include "SubscribeQRCode.h"
#include "security/LidSleep.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brelt::ui {

namespace {

constexpr int sensitivitySteps = 1000;
constexpr int codeSide = 84;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* note(QWidget* parent, const QString& text, TextStyle textStyle, Tone tone, const char* name = "") {
    QLabel* label = wrappingLabel(parent, textStyle, tone, name);
    label->setText(text);
    return label;
}

QCheckBox* toggle(QWidget* parent, const QString& text, const char* name) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// Compact: three of them share a row of the narrow panel.
QToolButton* smallButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    applyStyle(button, TextStyle::caption2);
    return button;
}

// A widget of its own for rows that come and go together.
QWidget* group(QWidget* parent, QVBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(10);
    return widget;
}

QHBoxLayout* row(QVBoxLayout* into) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    into->addLayout(layout);
    return layout;
}

void setChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

QString fourDecimals(double value) {
    return QString::asprintf("%.4f", value);
}

// The topic on at most two lines of the label's width, cut in the middle when even that is too short.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width) {
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    int split = 1;
    while (split < text.size() && metrics.horizontalAdvance(text.left(split + 1)) <= width) {
        ++split;
    }
    return text.left(split) + QLatin1Char('\n') + metrics.elidedText(text.mid(split), Qt::ElideMiddle, width);
}

} // namespace

SettingsSection::SettingsSection(std::shared_ptr<AppModel> model, QWidget* parent)
    : ModelView(std::move(model), parent) {
    build();
    startSyncing();
}

int SettingsSection::bodyHeightLimit(std::optional<int> availableScreenHeight) {
    if (!availableScreenHeight) {
        return 500;
    }
    return std::clamp(*availableScreenHeight - 300, 320, 780);
}

QString SettingsSection::savedPhotosLabel(std::int64_t count) {
    return QStringLiteral("Show %1 saved photo%2")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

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

void SettingsSection::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("settingsHeader"));
    header_->setText(QStringLiteral("Settings"));
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setAutoRaise(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyStyle(header_, TextStyle::callout);
    // The arrow's box sets the height the text is drawn in: make it as tall as a line of text.
    const int line = header_->fontMetrics().height();
    header_->setIconSize(QSize(line, line));
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    outer->addWidget(header_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("settingsBody"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_ = new QWidget(scroll_);
    body_->setObjectName(QStringLiteral("settingsStack"));
    applyStyle(body_, TextStyle::callout);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 6, 4, 0);
    layout->setSpacing(10);

    lockedNote_ = note(body_, QStringLiteral("Disarm to change settings."), TextStyle::caption,
                       Tone::secondary, "lockedNote");
    layout->addWidget(lockedNote_);
    buildTriggers(layout);
    layout->addWidget(divider(body_));
    buildResponses(layout);
    layout->addWidget(divider(body_));
    buildGrace(layout);
    layout->addWidget(divider(body_));
    buildPhone(layout);
    layout->addWidget(divider(body_));
    buildLid(layout);
    layout->addWidget(divider(body_));
    launchAtLogin_ = toggle(body_, QStringLiteral("Start at login"), "launchAtLogin");
    connect(launchAtLogin_, &QCheckBox::clicked, this,
            [this](bool on) { this->model().setLaunchAtLogin(on); });
    layout->addWidget(launchAtLogin_);
    layout->addWidget(divider(body_));
    buildPasscode(layout);
    settingsMessage_ = wrappingLabel(body_, TextStyle::caption, Tone::orange, "settingsMessage");
    layout->addWidget(settingsMessage_);
    layout->addStretch(1);

    scroll_->setWidget(body_);
    scroll_->setVisible(false);
    outer->addWidget(scroll_);
}

void SettingsSection::buildTriggers(QVBoxLayout* layout) {
    layout->addWidget(
        note(body_, QStringLiteral("What triggers the alarm"), TextStyle::caption, Tone::secondary));
    power_ = toggle(body_, QStringLiteral("Charger unplugged"), "powerToggle");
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
    calibrationRows_ = group(motionRows_, &calibration);
    calibrationRows_->setObjectName(QStringLiteral("calibrationRows"));
    QHBoxLayout* test = row(calibration);
    calibrate_ = new QPushButton(calibrationRows_);
    calibrate_->setObjectName(QStringLiteral("calibrateButton"));
    connect(calibrate_, &QPushButton::clicked, this, [this] {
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

    nothingEnabled_ =
        note(body_, QStringLiteral("Nothing is set to watch for anything — arming will refuse."),
             TextStyle::caption2, Tone::orange, "nothingEnabled");
    layout->addWidget(nothingEnabled_);
}

void SettingsSection::buildResponses(QVBoxLayout* layout) {
    layout->addWidget(
        note(body_, QStringLiteral("When the alarm fires"), TextStyle::caption, Tone::secondary));
    siren_ = toggle(body_, QStringLiteral("Sound the siren"), "sirenToggle");
    connect(siren_, &QCheckBox::clicked, this, [this](bool on) { model().setSirenEnabled(on); });
    layout->addWidget(siren_);
    screenLock_ = toggle(body_, QStringLiteral("Lock the screen"), "screenLockToggle");
    connect(screenLock_, &QCheckBox::clicked, this, [this](bool on) { model().setScreenLockEnabled(on); });
    layout->addWidget(screenLock_);
    QVBoxLayout* snapshot = nullptr;
    snapshotRows_ = group(body_, &snapshot);
    snapshotRows_->setObjectName(QStringLiteral("snapshotRows"));
    snapshot_ = toggle(snapshotRows_, QStringLiteral("Photograph whoever is there"), "snapshotToggle");
    connect(snapshot_, &QCheckBox::clicked, this, [this](bool on) { model().setSnapshotEnabled(on); });
    snapshot->addWidget(snapshot_);
    snapshot->addWidget(note(snapshotRows_,
                             QStringLiteral("Saved on this laptop. The camera light stays on while armed."),
                             TextStyle::caption2, Tone::secondary));
    layout->addWidget(snapshotRows_);
    savedPhotos_ = smallButton(body_, QString(), "savedPhotosButton");
    connect(savedPhotos_, &QToolButton::clicked, this, [this] { model().revealEvidenceFolder(); });
    layout->addWidget(savedPhotos_, 0, Qt::AlignLeft);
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
    connect(grace_, &QSlider::valueChanged, this, [this](int value) { model().setGraceSeconds(value); });
    layout->addWidget(grace_);
    graceExplanation_ = wrappingLabel(body_, TextStyle::caption2, Tone::secondary, "graceExplanation");
    layout->addWidget(graceExplanation_);
}

void SettingsSection::buildPhone(QVBoxLayout* layout) {
    alert_ = toggle(body_, QStringLiteral("Send an alert to my phone"), "alertToggle");
    connect(alert_, &QCheckBox::clicked, this, [this](bool on) { model().setAlertEnabled(on); });
    layout->addWidget(alert_);

    QVBoxLayout* rows = nullptr;
    alertRows_ = group(body_, &rows);
    alertRows_->setObjectName(QStringLiteral("alertRows"));
    sentThrough_ = wrappingLabel(alertRows_, TextStyle::caption2, Tone::secondary, "sentThrough");
    rows->addWidget(sentThrough_);

    // The phone chooser: two segments.
    QHBoxLayout* chooser = row(rows);
    chooser->setSpacing(0);
    phoneChooser_ = new QButtonGroup(alertRows_);
    phoneChooser_->setExclusive(true);
    for (PairingTarget target : Pairing::allCases) {
        auto* segment = new QPushButton(QString::fromStdString(Pairing::label(target)), alertRows_);
        segment->setObjectName(
            QStringLiteral("phone-%1").arg(QString::fromStdString(Pairing::rawValue(target))));
        segment->setCheckable(true);
        segment->setAccessibleDescription(QStringLiteral("Phone"));
        phoneChooser_->addButton(segment, static_cast<int>(target));
        chooser->addWidget(segment);
    }
    chooser->addStretch(1);
    connect(phoneChooser_, &QButtonGroup::idClicked, this, [this](int id) {
        phone_ = static_cast<PairingTarget>(id);
        syncPairing();
    });

    codeRow_ = new QWidget(alertRows_);
    codeRow_->setObjectName(QStringLiteral("codeRow"));
    auto* code = new QHBoxLayout(codeRow_);
    code->setContentsMargins(0, 0, 0, 0);
    code->setSpacing(10);
    code_ = new QLabel(codeRow_);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setFixedSize(codeSide, codeSide);
    code_->setAccessibleName(QStringLiteral("Code that pairs your phone with this laptop"));
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    scanOutcome_ = wrappingLabel(codeRow_, TextStyle::caption2, Tone::secondary, "scanOutcome");
    topic_ = new QLabel(codeRow_);
    topic_->setObjectName(QStringLiteral("topic"));
    topic_->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(styleFont(TextStyle::caption2).pointSizeF());
    topic_->setFont(mono);
    topic_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(scanOutcome_);
    column->addWidget(topic_);
    column->addStretch(1);
    code->addWidget(code_, 0, Qt::AlignTop);
    code->addLayout(column, 1);
    rows->addWidget(codeRow_);

    QHBoxLayout* buttons = row(rows);
    auto* copyTopic = smallButton(alertRows_, QStringLiteral("Copy topic"), "copyTopicButton");
    auto* copyLink = smallButton(alertRows_, QStringLiteral("Copy link"), "copyLinkButton");
    auto* sendTest = smallButton(alertRows_, QStringLiteral("Send test"), "sendTestButton");
    connect(copyTopic, &QToolButton::clicked, this, [this] { model().copyAlertTopic(); });
    connect(copyLink, &QToolButton::clicked, this, [this] { model().copyAlertLink(); });
    connect(sendTest, &QToolButton::clicked, this, [this] { model().sendTestAlert(); });
    buttons->addWidget(copyTopic);
    buttons->addWidget(copyLink);
    buttons->addWidget(sendTest);
    buttons->addStretch(1);

    rows->addWidget(
        note(alertRows_,
             QStringLiteral("Keep the topic private — anyone who has it can see your alerts and photos. "
                            "Photos are deleted from ntfy after a few hours; the copies on this laptop are "
                            "the ones that last."),
             TextStyle::caption2, Tone::secondary));
    auto* regenerate = smallButton(alertRows_, QStringLiteral("Create a new topic"), "newTopicButton");
    connect(regenerate, &QToolButton::clicked, this, [this] { model().regenerateAlertTopic(); });
    rows->addWidget(regenerate, 0, Qt::AlignLeft);
    layout->addWidget(alertRows_);
}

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
    for (double choice : LidSleepSuppression::holdChoices) {
        hold_->addItem(QString::fromStdString(LidSleepSuppression::label(choice)), choice);
    }
    holdLabel->setBuddy(hold_);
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

void SettingsSection::buildPasscode(QVBoxLayout* layout) {
    passcodeTitle_ = wrappingLabel(body_, TextStyle::caption, Tone::secondary, "passcodeTitle");
    layout->addWidget(passcodeTitle_);
    newPasscode_ = new QLineEdit(body_);
    newPasscode_->setObjectName(QStringLiteral("newPasscode"));
    newPasscode_->setEchoMode(QLineEdit::Password);
    newPasscode_->setPlaceholderText(QStringLiteral("New passcode"));
    newPasscode_->setAttribute(Qt::WA_InputMethodEnabled, false);
    newPasscode_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(newPasscode_);
    changePasscode_ = new QPushButton(body_);
    changePasscode_->setObjectName(QStringLiteral("changePasscodeButton"));
    connect(newPasscode_, &QLineEdit::textChanged, this,
            [this] { changePasscode_->setEnabled(!newPasscode_->text().isEmpty()); });
    connect(changePasscode_, &QPushButton::clicked, this, [this] {
        const std::string code = newPasscode_->text().toStdString();
        newPasscode_->clear();
        model().changePasscode(code);
    });
    changePasscode_->setEnabled(false);
    layout->addWidget(changePasscode_, 0, Qt::AlignLeft);
}

void SettingsSection::setExpanded(bool expanded) {
    if (expanded_ == expanded) {
        return;
    }
    expanded_ = expanded;
    if (expanded) {
        // The helper's line shows what it is now, not what it was at start-up.
        model().refreshLidHelperState();
    } else {
        model().stopCalibration();
    }
    sync();
}

void SettingsSection::hideEvent(QHideEvent* event) {
    // The panel closed (or this section left it): a sensitivity test must not run on unseen.
    model().stopCalibration();
    ModelView::hideEvent(event);
}

void SettingsSection::clearPasscodeField() {
    newPasscode_->clear();
}

void SettingsSection::sync() {
    const AppModel& m = model();
    header_->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
    header_->setAccessibleDescription(expanded_ ? QStringLiteral("Collapse settings")
                                                : QStringLiteral("Expand settings"));
    scroll_->setVisible(expanded_);
    const bool disarmed = m.state().isDisarmed();
    body_->setEnabled(disarmed);
    lockedNote_->setVisible(!disarmed);

    setChecked(power_, m.powerEnabled());
    lid_->setVisible(m.lidAvailable());
    lid_->setText(m.lidIsSwitch() ? QStringLiteral("Lid is closed")
                                  : QStringLiteral("Lid is closed part-way"));
    setChecked(lid_, m.lidEnabled());
    motionRows_->setVisible(m.motionAvailable());
    setChecked(motion_, m.motionEnabled());
    calibrationRows_->setVisible(m.motionEnabled());
    calibrate_->setText(m.isCalibrating() ? QStringLiteral("Stop test") : QStringLiteral("Test sensitivity"));
    liveScore_->setVisible(m.liveMotionScore().has_value());
    if (const auto score = m.liveMotionScore()) {
        liveScore_->setText(fourDecimals(*score));
        setTone(liveScore_, scoreIsAlarming(*score, m.motionThreshold()) ? Tone::red : Tone::secondary);
    }
    {
        const QSignalBlocker blocker(sensitivity_);
        sensitivity_->setValue(static_cast<int>(std::lround(m.motionSensitivity() * sensitivitySteps)));
    }
    threshold_->setText(fourDecimals(m.motionThreshold()));
    calibrationHelp_->setVisible(m.isCalibrating());
    nothingEnabled_->setVisible(m.nothingEnabled());

    siren_->setVisible(m.sirenAvailable());
    setChecked(siren_, m.sirenEnabled());
    screenLock_->setVisible(m.screenLockAvailable());
    setChecked(screenLock_, m.screenLockEnabled());
    snapshotRows_->setVisible(m.snapshotAvailable());
    setChecked(snapshot_, m.snapshotEnabled());
    const std::int64_t saved = expanded_ ? m.savedEvidenceCount() : 0;
    savedPhotos_->setVisible(saved > 0);
    savedPhotos_->setText(savedPhotosLabel(saved));

    graceValue_->setText(graceValue(m.graceSeconds()));
    {
        const QSignalBlocker blocker(grace_);
        grace_->setValue(static_cast<int>(std::trunc(m.graceSeconds())));
    }
    graceExplanation_->setText(graceExplanation(m.graceSeconds()));

    setChecked(alert_, m.alertEnabled());
    alertRows_->setVisible(m.alertEnabled());
    sentThrough_->setText(
        QStringLiteral("Sent through %1, photos included. Install the free ntfy app on your phone, "
                       "then pair it below.")
            .arg(QString::fromStdString(m.ntfyServer().authority())));
    syncPairing();

    setChecked(keepAwake_, m.keepsAudibleWithLidClosed());
    holdRow_->setVisible(m.keepsAudibleWithLidClosed());
    syncHoldMenu(m.lidHoldSeconds());
    helperState_->setText(QStringLiteral("Helper: ") + QString::fromStdString(m.lidHelperState()));
    helperMessage_->setVisible(m.lidHelperMessage().has_value());
    helperMessage_->setText(QString::fromStdString(m.lidHelperMessage().value_or(std::string())));

    setChecked(launchAtLogin_, m.launchAtLogin());

    passcodeTitle_->setText(
        m.hasPasscode() ? QStringLiteral("Change passcode")
                        : QStringLiteral("Set a passcode (optional — unlocking the screen already disarms)"));
    changePasscode_->setText(m.hasPasscode() ? QStringLiteral("Change") : QStringLiteral("Set"));

    settingsMessage_->setVisible(m.settingsMessage().has_value());
    settingsMessage_->setText(QString::fromStdString(m.settingsMessage().value_or(std::string())));

    fitBody();
}

void SettingsSection::syncHoldMenu(double seconds) {
    const QSignalBlocker blocker(hold_);
    const auto& choices = LidSleepSuppression::holdChoices;
    // A time set by hand that is none of the choices is shown as it is, in its place, rather than as a blank
    // menu; it goes again once another is chosen.
    for (int i = hold_->count() - 1; i >= 0; --i) {
        const double value = hold_->itemData(i).toDouble();
        if (value != seconds && std::find(choices.begin(), choices.end(), value) == choices.end()) {
            hold_->removeItem(i);
        }
    }
    int index = hold_->findData(seconds);
    if (index < 0) {
        index = 0;
        while (index < hold_->count() && hold_->itemData(index).toDouble() < seconds) {
            ++index;
        }
        hold_->insertItem(index, QString::fromStdString(LidSleepSuppression::label(seconds)), seconds);
    }
    hold_->setCurrentIndex(index);
}

void SettingsSection::syncPairing() {
    const AppModel& m = model();
    phoneChooser_->button(static_cast<int>(phone_))->setChecked(true);
    const std::string payload = m.pairingPayload(phone_);
    if (payload != shownPayload_) {
        shownPayload_ = payload;
        const auto image = SubscribeQRCode::image(payload, 6);
        // Nearest-neighbour: a smoothed code blurs its modules.
        code_->setPixmap(image ? QPixmap::fromImage(image->scaled(codeSide, codeSide, Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation))
                               : QPixmap());
        codeRow_->setVisible(image.has_value());
        code_->setProperty("payload", QString::fromStdString(payload));
    }
    scanOutcome_->setText(QString::fromStdString(Pairing::scanOutcome(phone_)));
    const int width = std::max(60, 280 - 2 * 12 - codeSide - 10 - 20);
    topic_->setText(twoLines(QString::fromStdString(m.alertTopic()), topic_->fontMetrics(), width));
}

void SettingsSection::fitBody() {
    if (!expanded_) {
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const int limit = bodyHeightLimit(
        screen != nullptr ? std::optional<int>(screen->availableGeometry().height()) : std::nullopt);
    body_->layout()->activate();
    const int width = scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : 240;
    int wanted = body_->layout()->hasHeightForWidth() ? body_->layout()->totalHeightForWidth(width)
                                                      : body_->sizeHint().height();
    if (wanted <= 0) {
        wanted = body_->sizeHint().height();
    }
    scroll_->setFixedHeight(std::min(limit, wanted));
}

} // namespace brelt::ui
