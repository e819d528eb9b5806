// SPDX-License-Identifier: GPL-3.0-or-later
// What happens when the alarm fires, and the saved photographs.
#include "SettingsSection.h"

#include "SettingsRows.h"

namespace brelt::ui {

using namespace settings_rows;

// Offers the siren, the screen lock and the photographs as responses to an alarm, plus a button
// that opens the saved photos. Switches write to the model when clicked; syncResponses() reads it
// back and hides the responses that are not available. The photo button gets its text there too,
// from a count that may change between syncs: 1 gives "Show 1 saved photo", 3 gives "Show 3 saved
// photos".
QString SettingsSection::savedPhotosLabel(std::int64_t count) {
    return QStringLiteral("Show %1 saved photo%2")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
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
    // The switch and its note about the camera light share one widget, so they vanish together
    // when photographs are not available.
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

void SettingsSection::syncResponses() {
    const AppModel& m = model();
    // Availability and choice are separate: a hidden switch still has its check mark kept up to
    // date, ready for when it is shown.
    siren_->setVisible(m.sirenAvailable());
    setChecked(siren_, m.sirenEnabled());
    screenLock_->setVisible(m.screenLockAvailable());
    setChecked(screenLock_, m.screenLockEnabled());
    snapshotRows_->setVisible(m.snapshotAvailable());
    setChecked(snapshot_, m.snapshotEnabled());
    // The photos are counted only while the section is open. A folded section takes 0, which also
    // hides the button; setExpanded() syncs on opening, so the count is fetched then.
    const std::int64_t saved = expanded_ ? m.savedEvidenceCount() : 0;
    savedPhotos_->setVisible(saved > 0);
    savedPhotos_->setText(savedPhotosLabel(saved));
}

} // namespace brelt::ui
