// SPDX-License-Identifier: GPL-3.0-or-later
// The settings block: the header that folds it, the groups in order, and the body's height.
#include "SettingsSection.h"

#include "SettingsRows.h"
#include "Style.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace brelt::ui {

using namespace settings_rows;

// Assembles the foldable settings block and keeps it in step with the model. build() comes first,
// because a sync writes to widgets it creates; the location object has its own subscription, which
// leads to the same sync(). From there every group is repainted, and the body's height is fitted
// last. Folding is state of this view, not of the model, so setExpanded() starts the sync itself.
SettingsSection::SettingsSection(std::shared_ptr<AppModel> model, QWidget* parent)
    : ModelView(std::move(model), parent) {
    build();
    startSyncing();
    locationSubscription_ = this->model().location().subscribe([this] { sync(); });
}

// Leaves 300 pixels of the screen for the rest, within 320 to 780. A height of 900 gives 600, one
// of 600 gives 320 rather than 300, and one of 1440 gives 780; without a known screen it is 500.
int SettingsSection::bodyHeightLimit(std::optional<int> availableScreenHeight) {
    if (!availableScreenHeight) {
        return 500;
    }
    return std::clamp(*availableScreenHeight - 300, 320, 780);
}

// The order of the build calls is the order on the panel. Each group fills the same layout, and
// the stretch at the end takes up spare height so that rows are not pulled apart.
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
    // A bar that is always there keeps the width for the text constant. If it came and went,
    // labels would wrap differently and the height found in fitBody() would no longer match.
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

// The early return keeps a repeated call from refreshing the helper's state or stopping a
// calibration again.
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

// Repaints everything from the model, whichever part of it changed, so it can be called at any
// time after build(). It must not write settings: the shown groups block signals, or use ones sent
// only for user actions, to prevent a loop.
void SettingsSection::sync() {
    const AppModel& m = model();
    header_->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
    header_->setAccessibleDescription(expanded_ ? QStringLiteral("Collapse settings")
                                                : QStringLiteral("Expand settings"));
    scroll_->setVisible(expanded_);
    const bool disarmed = m.state().isDisarmed();
    // Disabling the body disables all the controls in it. The header and the scroll area are
    // outside it, so the settings can still be opened and read while armed.
    body_->setEnabled(disarmed);
    lockedNote_->setVisible(!disarmed);

    syncTriggers();
    syncResponses();
    syncGrace();
    syncPhone();
    syncLid();
    setChecked(launchAtLogin_, m.launchAtLogin());
    syncPasscode();

    settingsMessage_->setVisible(m.settingsMessage().has_value());
    settingsMessage_->setText(QString::fromStdString(m.settingsMessage().value_or(std::string())));

    // Has to come last: the steps above show and hide rows and change wrapped texts, which alters
    // the height.
    fitBody();
}

void SettingsSection::fitBody() {
    if (!expanded_) {
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const int limit = bodyHeightLimit(
        screen != nullptr ? std::optional<int>(screen->availableGeometry().height()) : std::nullopt);
    // Applies pending layout changes first, so that the measurement counts the rows just shown or
    // hidden.
    body_->layout()->activate();
    // Before the viewport has been given a width, 240 stands in for it.
    const int width = scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : 240;
    // Wrapped labels get taller as the width shrinks, so the height is asked for this width; the
    // plain size hint does not take it into account.
    int wanted = body_->layout()->hasHeightForWidth() ? body_->layout()->totalHeightForWidth(width)
                                                      : body_->sizeHint().height();
    if (wanted <= 0) {
        wanted = body_->sizeHint().height();
    }
    // Short content gets just the height it needs, longer content scrolls: with a limit of 600, a
    // wanted 450 gives 450 and a wanted 900 gives 600.
    scroll_->setFixedHeight(std::min(limit, wanted));
}

} // namespace brelt::ui
