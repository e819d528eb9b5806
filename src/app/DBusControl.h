// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppModel.h"
#include "security/AttemptLimiter.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace brelt {

// The running application on the session bus, for scripts, keyboard shortcuts and a second start: the object
// /com/tavrinel/Brelt with the interface com.tavrinel.Brelt1. It only forwards to the model's operations;
// settings are deliberately out of reach. Any program of the owner's user can call it, so passcodes go
// through an AttemptLimiter: one check at a time, calls meanwhile refused unchecked, longer and longer pauses
// after five wrong ones; the key derivation runs on a worker thread, so a flood of calls cannot hold up the
// countdown, the siren or the screen lock; a wrong passcode is answered after a second.
class DBusControl final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tavrinel.Brelt1")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Trigger READ trigger)
    Q_PROPERTY(int GraceRemaining READ graceRemaining)
    Q_PROPERTY(QString StartupMessage READ startupMessage)
    // What the alarm watches (or would watch when armed): the triggers switched on, in the owner's words.
    Q_PROPERTY(QStringList Watching READ watching)
    // The went-silent alert in a few words, and when the server will deliver it (seconds since the epoch, 0
    // when none is scheduled).
    Q_PROPERTY(QString SilenceAlert READ silenceAlert)
    Q_PROPERTY(qlonglong SilenceAlertDue READ silenceAlertDue)

public:
    static constexpr const char* serviceName = "com.tavrinel.Brelt";
    static constexpr const char* objectPath = "/com/tavrinel/Brelt";
    static constexpr const char* interfaceName = "com.tavrinel.Brelt1";

    explicit DBusControl(QDBusConnection bus, QObject* parent = nullptr);
    ~DBusControl() override;

    // Puts the object on the bus. False when the path is taken.
    bool registerObject();
    // From now on the calls reach this model; a ShowPanel that came before is carried out now.
    void attach(std::shared_ptr<AppModel> model, std::function<void()> showPanel);

    QString state() const;
    QString trigger() const;
    int graceRemaining() const;
    // Why phone alerts are paused or off since start-up, "" when nothing went wrong.
    QString startupMessage() const;
    QStringList watching() const;
    QString silenceAlert() const;
    qlonglong silenceAlertDue() const;

    static QString stateName(const AlarmState& state);

    static constexpr const char* tooManyAttempts = "Too many attempts — wait and try again.";

public Q_SLOTS:
    QString Arm();
    // Answers (disarmed, reason): the reason says why not ("Wrong passcode.", "Too many attempts — wait and
    // try again.") and is empty when disarmed.
    bool Disarm(const QString& passcode, QString& reason);
    void ShowPanel();

private:
    void modelChanged(AppProperty property);
    void emitPropertiesChanged();
    void checked(bool right, std::string passcode, const QDBusMessage& call);

    QDBusConnection bus_;
    std::shared_ptr<AppModel> model_;
    std::function<void()> showPanel_;
    bool showPanelPending_ = false;
    AppModel::Subscription subscription_;
    QString lastState_;
    QString lastTrigger_;
    int lastGrace_ = -1;
    QString lastStartupMessage_;
    QString lastSilenceAlert_;
    AttemptLimiter limiter_;
};

} // namespace brelt
