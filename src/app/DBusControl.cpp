// SPDX-License-Identifier: GPL-3.0-or-later
#include "DBusControl.h"

#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

namespace brelt {

DBusControl::DBusControl(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {}

DBusControl::~DBusControl() {
    bus_.unregisterObject(QString::fromLatin1(objectPath));
}

bool DBusControl::registerObject() {
    return bus_.registerObject(QString::fromLatin1(objectPath), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
}

void DBusControl::attach(std::shared_ptr<AppModel> model, std::function<void()> showPanel) {
    model_ = std::move(model);
    showPanel_ = std::move(showPanel);
    lastState_ = state();
    lastTrigger_ = trigger();
    lastGrace_ = graceRemaining();
    lastStartupMessage_ = startupMessage();
    subscription_ = model_->subscribe([this](AppProperty property) { modelChanged(property); });
    if (showPanelPending_ && showPanel_) {
        showPanelPending_ = false;
        showPanel_();
    }
}

QString DBusControl::stateName(const AlarmState& state) {
    if (state.isArmed()) {
        return QStringLiteral("armed");
    }
    if (state.isGrace()) {
        return QStringLiteral("grace");
    }
    if (state.isFiring()) {
        return QStringLiteral("firing");
    }
    return QStringLiteral("disarmed");
}

QString DBusControl::state() const {
    return model_ ? stateName(model_->state()) : QStringLiteral("disarmed");
}

QString DBusControl::trigger() const {
    if (!model_) {
        return {};
    }
    if (const auto* grace = model_->state().asGrace()) {
        return QString::fromStdString(grace->trigger.rawValue);
    }
    if (const auto* firing = model_->state().asFiring()) {
        return QString::fromStdString(firing->trigger.rawValue);
    }
    return {};
}

int DBusControl::graceRemaining() const {
    if (!model_ || !model_->graceRemaining()) {
        return -1;
    }
    return static_cast<int>(*model_->graceRemaining());
}

QString DBusControl::startupMessage() const {
    return model_ ? QString::fromStdString(model_->startupMessage().value_or(std::string())) : QString();
}

QString DBusControl::Arm() {
    if (!model_) {
        return QStringLiteral("Brelt is still starting.");
    }
    // Arming again would do nothing, and an empty answer would read as "armed now" to a script.
    if (model_->isFiring()) {
        return QStringLiteral("The alarm is sounding.");
    }
    if (model_->isArmed()) {
        return QStringLiteral("Brelt is already armed.");
    }
    model_->arm();
    return QString::fromStdString(model_->errorMessage().value_or(std::string()));
}

bool DBusControl::Disarm(const QString& passcode) {
    if (!model_) {
        return false;
    }
    model_->setPasscodeEntry(passcode.toStdString());
    if (model_->disarm()) {
        return true;
    }
    // Refused: the answer waits a second.
    setDelayedReply(true);
    const QDBusMessage reply = message().createReply(false);
    QDBusConnection connection = this->connection();
    QTimer::singleShot(1000, this, [connection, reply]() mutable { connection.send(reply); });
    return false;
}

void DBusControl::ShowPanel() {
    if (showPanel_) {
        showPanel_();
    } else {
        showPanelPending_ = true;
    }
}

void DBusControl::modelChanged(AppProperty property) {
    if (property == AppProperty::state || property == AppProperty::graceRemaining ||
        property == AppProperty::startupMessage) {
        emitPropertiesChanged();
    }
}

void DBusControl::emitPropertiesChanged() {
    QVariantMap changed;
    if (const QString s = state(); s != lastState_) {
        lastState_ = s;
        changed.insert(QStringLiteral("State"), s);
    }
    if (const QString t = trigger(); t != lastTrigger_) {
        lastTrigger_ = t;
        changed.insert(QStringLiteral("Trigger"), t);
    }
    if (const int g = graceRemaining(); g != lastGrace_) {
        lastGrace_ = g;
        changed.insert(QStringLiteral("GraceRemaining"), g);
    }
    if (const QString m = startupMessage(); m != lastStartupMessage_) {
        lastStartupMessage_ = m;
        changed.insert(QStringLiteral("StartupMessage"), m);
    }
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(interfaceName) << changed << QStringList();
    bus_.send(signal);
}

} // namespace brelt
