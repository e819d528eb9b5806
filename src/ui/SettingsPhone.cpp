// SPDX-License-Identifier: GPL-3.0-or-later
// Phone alerts: the server they go through, the phone chooser, the pairing code and the topic.
#include "SettingsSection.h"

#include "SettingsRows.h"
#include "SubscribeQRCode.h"

#include "settings/Limits.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace brelt::ui {

using namespace settings_rows;

namespace {

// Builds and refreshes the phone alert settings: the main switch, the pairing code with its topic,
// the message sent when the laptop goes silent, and the location option. Controls call the model,
// and syncPhone() paints its state back. The chosen phone is the exception: it is kept in phone_
// here, so a click on the chooser calls syncPairing() directly. syncPhone() ends with the same
// call, which leaves one place that decides what the code and topic show.
constexpr int codeSide = 84;

// The topic on at most two lines of the label's width, cut in the middle when even that is too short.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width) {
    // A width of zero or less gives nothing to measure against, so the text comes back unchanged,
    // as does text that fits on one line.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    // Starting at one puts at least one character on the first line, however narrow the width. The
    // loop then grows the prefix while one more character still fits: if 9 of 14 fit, split ends
    // at 9 and 5 go to the second line.
    int split = 1;
    while (split < text.size() && metrics.horizontalAdvance(text.left(split + 1)) <= width) {
        ++split;
    }
    // Only the remainder is shortened, so the first line stays whole and the end of the topic
    // remains readable.
    return text.left(split) + QLatin1Char('\n') + metrics.elidedText(text.mid(split), Qt::ElideMiddle, width);
}

} // namespace

// Everything below the main switch goes into alertRows_, so that syncPhone() can show or hide it
// in one call. Widgets are made here without their current values; a new row that depends on the
// model also needs a line in syncPhone() or syncPairing().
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
        // The button's id is the number of the enum value: the click handler casts it back, and
        // syncPairing() finds the button by it. No value may be -1, since the group would then
        // assign an id of its own.
        phoneChooser_->addButton(segment, static_cast<int>(target));
        chooser->addWidget(segment);
    }
    chooser->addStretch(1);
    connect(phoneChooser_, &QButtonGroup::idClicked, this, [this](int id) {
        phone_ = static_cast<PairingTarget>(id);
        // No model call is made here, so no change notice can be relied on to refresh the code for
        // the other phone.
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
    // The system's fixed font brings its own size; this matches it to the text around it.
    // syncPairing() measures the topic with this font, so it must be set before then.
    mono.setPointSizeF(styleFont(TextStyle::caption2).pointSizeF());
    topic_->setFont(mono);
    // A selection holds what is displayed, including the line break and any ellipsis from
    // twoLines(). The copy button goes through the model instead.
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
    auto* silence = new WrappingToggle(
        alertRows_, QStringLiteral("Tell my phone if this laptop goes silent while armed"), "silenceToggle");
    // The wrapping row goes into the layout, but its inner box is what is kept, connected and
    // synced. A click on the row's text ends in box_->click(), so it reaches this handler too.
    silence_ = silence->box();
    connect(silence_, &QCheckBox::clicked, this, [this](bool on) { model().setSilenceAlertEnabled(on); });
    rows->addWidget(silence);
    auto* delay = row(rows);
    auto* delayLabel = new QLabel(QStringLiteral("Tell it after"), alertRows_);
    delayLabel->setTextFormat(Qt::PlainText);
    silenceDelay_ = new QComboBox(alertRows_);
    silenceDelay_->setObjectName(QStringLiteral("silenceDelayMenu"));
    for (int minutes : SilenceDelay::choices) {
        silenceDelay_->addItem(QStringLiteral("%1 minutes").arg(minutes), minutes);
    }
    delayLabel->setBuddy(silenceDelay_);
    // The index only finds the entry; the minutes come from its item data, so the order and
    // wording of the entries do not matter to the model.
    connect(silenceDelay_, &QComboBox::activated, this,
            [this](int index) { model().setSilenceMinutes(silenceDelay_->itemData(index).toInt()); });
    delay->addWidget(delayLabel);
    delay->addWidget(silenceDelay_);
    delay->addStretch(1);
    rows->addWidget(note(alertRows_,
                         QStringLiteral("While armed, Brelt keeps a message waiting on the ntfy server and "
                                        "pushes it back at half the delay. If Brelt stops — the laptop "
                                        "switched off, asleep for good or out of network reach — your phone "
                                        "gets it after the delay, not at once. Brelt needs the network when "
                                        "you arm to set it up, and stops pushing when the server's daily "
                                        "message allowance runs low, so that the alarm's own alerts still go "
                                        "out."),
                         TextStyle::caption2, Tone::secondary));
    silenceNote_ = wrappingLabel(alertRows_, TextStyle::caption2, Tone::orange, "silenceNote");
    rows->addWidget(silenceNote_);

    auto* where =
        new WrappingToggle(alertRows_, QStringLiteral("Include the laptop's location"), "locationToggle");
    location_ = where->box();
    // This setting belongs to the location object, not to the model itself. The section subscribes
    // to that object separately in its constructor.
    connect(location_, &QCheckBox::clicked, this, [this](bool on) { model().location().setEnabled(on); });
    rows->addWidget(where);
    rows->addWidget(
        note(alertRows_,
             QStringLiteral("While armed, Brelt asks the desktop's location service where the laptop "
                            "is. The alarm's alert, the sleep notice and the went-silent message "
                            "then say where, with a map link, and your phone hears again when the "
                            "laptop is carried away. Nothing is looked up while disarmed."),
             TextStyle::caption2, Tone::secondary));
    locationNote_ = wrappingLabel(alertRows_, TextStyle::caption2, Tone::orange, "locationNote");
    rows->addWidget(locationNote_);

    auto* regenerate = smallButton(alertRows_, QStringLiteral("Create a new topic"), "newTopicButton");
    connect(regenerate, &QToolButton::clicked, this, [this] { model().regenerateAlertTopic(); });
    rows->addWidget(regenerate, 0, Qt::AlignLeft);
    layout->addWidget(alertRows_);
}

void SettingsSection::syncPhone() {
    const AppModel& m = model();
    setChecked(alert_, m.alertEnabled());
    alertRows_->setVisible(m.alertEnabled());
    sentThrough_->setText(
        QStringLiteral("Sent through %1, photos included. Install the free ntfy app on your phone, "
                       "then pair it below.")
            .arg(QString::fromStdString(m.ntfyServer().authority())));
    setChecked(silence_, m.silenceAlertEnabled());
    {
        // Keeps the index change from reaching listeners; it mirrors the model and is no choice by
        // the user.
        const QSignalBlocker blocker(silenceDelay_);
        silenceDelay_->setCurrentIndex(silenceDelay_->findData(m.silenceMinutes()));
        // With the silence message off, the menu is greyed but still shows the stored delay.
        silenceDelay_->setEnabled(m.silenceAlertEnabled());
    }
    silenceNote_->setVisible(m.silenceNote().has_value());
    silenceNote_->setText(QString::fromStdString(m.silenceNote().value_or(std::string())));
    setChecked(location_, m.location().isEnabled());
    // Fetched once, so the label's visibility and its text come from the same note.
    const auto locationNote = m.location().note();
    locationNote_->setVisible(locationNote.has_value());
    locationNote_->setText(QString::fromStdString(locationNote.value_or(std::string())));
    syncPairing();
}

// Runs on each full sync and on each click in the phone chooser, so the costly part, drawing the
// code, is skipped while the payload stays the same.
void SettingsSection::syncPairing() {
    const AppModel& m = model();
    // Checking one button unchecks the other, as the group is exclusive. It does not send
    // idClicked, so this does not call itself again.
    phoneChooser_->button(static_cast<int>(phone_))->setChecked(true);
    const std::string payload = m.pairingPayload(phone_);
    if (payload != shownPayload_) {
        // Remembered before drawing, so a payload that gives no image is not tried again until it
        // changes.
        shownPayload_ = payload;
        const auto image = SubscribeQRCode::image(payload, 6);
        // Nearest-neighbour: a smoothed code blurs its modules.
        code_->setPixmap(image ? QPixmap::fromImage(image->scaled(codeSide, codeSide, Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation))
                               : QPixmap());
        // The row also holds the scan text and the topic, so all of them disappear when there is
        // no image.
        codeRow_->setVisible(image.has_value());
        code_->setProperty("payload", QString::fromStdString(payload));
    }
    scanOutcome_->setText(QString::fromStdString(Pairing::scanOutcome(phone_)));
    // Worked out from constants rather than asked of the label: 280 - 24 - 84 - 10 - 20 leaves 142
    // pixels. The 10 is the spacing set on the code's row in buildPhone() and must change with it.
    // The floor of 60 takes effect only if these numbers grow.
    const int width = std::max(60, 280 - 2 * 12 - codeSide - 10 - 20);
    topic_->setText(twoLines(QString::fromStdString(m.alertTopic()), topic_->fontMetrics(), width));
}

} // namespace brelt::ui
