// SPDX-License-Identifier: GPL-3.0-or-later
#include "DBusControl.h"

#include "AppMessages.h"

#include <QDBusMessage>
#include <QFutureWatcher>
#include <QTimer>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace brelt {

DBusControl::DBusControl(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {}

DBusControl::~DBusControl() {
    // Gives the path back along with the object, so that no call is led to it afterwards and the
    // path can be registered again.
    bus_.unregisterObject(QString::fromLatin1(objectPath));
}

// May come before attach. Without a model, state reads "disarmed", the texts are empty, and Arm
// and Disarm answer that Brelt is still starting. False means that the path could not be
// registered.
bool DBusControl::registerObject() {
    return bus_.registerObject(QString::fromLatin1(objectPath), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
}

void DBusControl::attach(std::shared_ptr<AppModel> model, std::function<void()> showPanel) {
    model_ = std::move(model);
    showPanel_ = std::move(showPanel);
    // Recorded before subscribing, so later signals carry changes from these values, not the
    // values found at the start.
    lastState_ = state();
    lastTrigger_ = trigger();
    lastGrace_ = graceRemaining();
    lastStartupMessage_ = startupMessage();
    // The callback uses a bare this, so the subscription must not outlive the object; it is held
    // as a member for that reason.
    subscription_ = model_->subscribe([this](AppProperty property) { modelChanged(property); });
    // A ShowPanel that came in before there was a panel is carried out now, once, however many
    // such calls there were.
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

// Only grace and firing have a trigger to name. Armed and disarmed give an empty string.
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
    // No countdown is -1, because 0 is a real value: with 0.6 seconds of grace left, the model's
    // countdown shows 0.
    if (!model_ || !model_->graceRemaining()) {
        return -1;
    }
    return static_cast<int>(*model_->graceRemaining());
}

// Lists the triggers that are switched on, whether or not the alarm is armed.
QStringList DBusControl::watching() const {
    QStringList watched;
    if (!model_) {
        return watched;
    }
    if (model_->powerEnabled()) {
        watched << QStringLiteral("charger");
    }
    if (model_->lidEnabled()) {
        watched << QStringLiteral("lid");
    }
    if (model_->motionEnabled()) {
        watched << QStringLiteral("movement");
    }
    if (model_->usbEnabled()) {
        const auto name = model_->usbDeviceName();
        // The USB trigger can be on with no device chosen; the entry then says so instead of being
        // left out.
        watched << (name ? QStringLiteral("USB device ") + QString::fromStdString(*name)
                         : QStringLiteral("USB device (none chosen)"));
    }
    return watched;
}

QString DBusControl::silenceAlert() const {
    return model_ ? QString::fromStdString(model_->silenceAlertStatus()) : QString();
}

qlonglong DBusControl::silenceAlertDue() const {
    const auto due = model_ ? model_->silenceAlertDue() : std::nullopt;
    // Seconds since the Unix epoch, with 0 for no message due.
    return due ? std::chrono::duration_cast<std::chrono::seconds>(due->time_since_epoch()).count() : 0;
}

QString DBusControl::startupMessage() const {
    return model_ ? QString::fromStdString(model_->startupMessage().value_or(std::string())) : QString();
}

// An empty answer means that the call armed the alarm; any other text is the reason it did not.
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

// The return value and reason are sent as they stand only for the two early refusals. Once a check
// has started, the reply is delayed and comes from checked.
bool DBusControl::Disarm(const QString& passcode, QString& reason) {
    if (!model_) {
        reason = QStringLiteral("Brelt is still starting.");
        return false;
    }
    if (!limiter_.mayStart(std::chrono::steady_clock::now())) {
        reason = QString::fromUtf8(tooManyAttempts);
        return false;
    }
    // From here the limiter counts a check as running. Both paths through checked must end in
    // finished, or the limiter would never learn that it is over.
    limiter_.started();
    setDelayedReply(true);
    // The record as it is now, checked on a worker; the answer comes back here, on the main loop. A control
    // object that is gone by then takes its watcher with it, and the answer is dropped.
    auto* watcher = new QFutureWatcher<bool>(this);
    std::string code = passcode.toStdString();
    // Connected before the future is set, so that a quick result is not missed. The call is copied
    // now, because message() refers to it only while the slot is running, and the reply needs it
    // later.
    connect(watcher, &QFutureWatcher<bool>::finished, this,
            [this, watcher, code, call = message()]() mutable {
                watcher->deleteLater();
                checked(watcher->result(), std::move(code), call);
            });
    // passcodeCheck is called here, on the main thread; only the function it returns runs on the
    // worker, so the worker does not touch the model pointer.
    watcher->setFuture(QtConcurrent::run([check = model_->passcodeCheck(), code]() { return check(code); }));
    // Not sent to the caller, as the delayed reply is already set.
    return false;
}

void DBusControl::checked(bool right, std::string passcode, const QDBusMessage& call) {
    // The bus the call came in on; the call itself is long over.
    QDBusConnection connection = bus_;
    if (right) {
        // disarm works from the model's passcode entry, so the entry must be filled first. Its own
        // result decides the answer: a passcode that passed the worker's check but is refused by
        // disarm gets the wrong-passcode reply.
        model_->setPasscodeEntry(passcode);
        const bool disarmed = model_->disarm();
        std::fill(passcode.begin(), passcode.end(), '\0');
        limiter_.finished(disarmed, std::chrono::steady_clock::now());
        // The order follows the slot's signature, return value first and then reason: true with an
        // empty text, or false with the message.
        connection.send(call.createReply(
            QVariantList{disarmed, disarmed ? QString() : QString::fromUtf8(messages::wrongPasscode)}));
        return;
    }
    std::fill(passcode.begin(), passcode.end(), '\0');
    // Refused: the answer waits a second, and no other check starts before it.
    QTimer::singleShot(1000, this, [this, connection, call]() mutable {
        // The time passed is that of the reply, a second after the check ended.
        limiter_.finished(false, std::chrono::steady_clock::now());
        connection.send(call.createReply(QVariantList{false, QString::fromUtf8(messages::wrongPasscode)}));
    });
}

void DBusControl::ShowPanel() {
    if (showPanel_) {
        showPanel_();
    } else {
        showPanelPending_ = true;
    }
}

void DBusControl::modelChanged(AppProperty property) {
    // A change of trigger comes with a change of state, so it needs no property of its own here.
    // Changes to the switches behind watching are not signalled.
    if (property == AppProperty::state || property == AppProperty::graceRemaining ||
        property == AppProperty::startupMessage || property == AppProperty::silenceAlert) {
        emitPropertiesChanged();
    }
}

// Compares the properties with the values last sent and signals only the differences: when the
// countdown goes from 5 to 4, GraceRemaining travels alone. Each remembered value is updated
// before sending, so one change is not announced twice.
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
    if (const QString a = silenceAlert(); a != lastSilenceAlert_) {
        lastSilenceAlert_ = a;
        changed.insert(QStringLiteral("SilenceAlert"), a);
        // Sent along with the status instead of being compared itself: the status text holds the
        // due time to the second, so pushing the message forward changes the text too.
        changed.insert(QStringLiteral("SilenceAlertDue"), silenceAlertDue());
    }
    // The model may notify without a visible change, as stopSilenceAlert does; no empty signal
    // goes out then.
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The standard signal takes the interface, the changed values and the names of invalidated
    // properties. The last list is empty because the new values are sent along.
    signal << QString::fromLatin1(interfaceName) << changed << QStringList();
    bus_.send(signal);
}

} // namespace brelt
