// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogindSleepAssertion.h"

#include "Logind.h"
#include "SystemJournal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <syslog.h>

namespace brelt {

namespace {

// Takes two independent holds against sleep and gives them back together. acquire asks logind
// first, then tries the desktop services in turn until one answers, and desktop_ records which one
// did, so that release can send the matching undo message. Calls that take a hold wait for the
// reply, because it carries the descriptor, handle or cookie needed later; calls that give one
// back are sent without waiting.
constexpr int timeoutMs = 1500;
// The portal and GNOME's session manager both use bit 4 for suspend. It is unsigned because D-Bus
// marshals by type and both expect a 32-bit unsigned flag word.
constexpr unsigned suspendFlag = 4;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString gnomeService = QStringLiteral("org.gnome.SessionManager");
const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");
const QString powerService = QStringLiteral("org.freedesktop.PowerManagement");
const QString powerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString powerInterface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");

QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

// The argument check also guards the constFirst calls in inhibitDesktop, which are invalid on an
// empty list.
bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

} // namespace

LogindSleepAssertion::LogindSleepAssertion(QDBusConnection systemBus, QDBusConnection sessionBus, Log log)
    : bus_(std::move(systemBus))
    , sessionBus_(std::move(sessionBus))
    , log_(std::move(log)) {}

// Closing the descriptor would end logind's hold by itself, but the desktop's hold is given back
// by a message.
LogindSleepAssertion::~LogindSleepAssertion() {
    release();
}

// Blocks while the services answer: at worst 2 s for logind and three desktop attempts of 1.5 s,
// 6.5 s in all.
Expected<void, SleepAssertionError> LogindSleepAssertion::acquire(const std::string& reason) {
    if (isHeld()) {
        return {};
    }
    const QString why = QString::fromStdString(reason);
    auto result = logind::inhibit(bus_, QStringLiteral("sleep"), why, QStringLiteral("block"));
    sleep_ = std::move(result.fd);
    // Taken even when logind refused: the desktop's own idle suspend is the likelier one.
    desktop_ = inhibitDesktop(why);
    // The flag lives as long as this object, so arming again and again on such a desktop gives a
    // single notice.
    if (desktop_.kind == Desktop::none && !notedNoDesktop_) {
        notedNoDesktop_ = true;
        const std::string line =
            "No desktop suspend inhibitor (portal, GNOME session manager or PowerManagement) "
            "is available; only logind's sleep block keeps the computer awake while armed.";
        if (log_) {
            log_(line);
        } else {
            writeJournal(LOG_NOTICE, "sleep", line);
        }
    }
    // Only logind's descriptor decides the result. A status of 0 would read as success, so it is
    // replaced by -1.
    if (!sleep_.valid()) {
        return unexpected(SleepAssertionError{result.status != 0 ? result.status : -1});
    }
    return {};
}

// Stops at the first service that answers, so at most one desktop hold is recorded. The portal's
// hold is known by an object path and the other two by a number, which is why Desktop has both
// fields.
LogindSleepAssertion::Desktop LogindSleepAssertion::inhibitDesktop(const QString& reason) {
    if (!sessionBus_.isConnected()) {
        return {};
    }
    const QDBusMessage portal =
        call(sessionBus_, portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
             QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"),
             {QString(), suspendFlag, QVariantMap{{QStringLiteral("reason"), reason}}});
    if (answered(portal)) {
        return {Desktop::portal, portal.arguments().constFirst().value<QDBusObjectPath>().path(), 0};
    }
    // The arguments are the application id, a window id (0 for no window), the reason and the
    // flags, in that order. The service name is passed twice because the interface has the same
    // name.
    const QDBusMessage gnome =
        call(sessionBus_, gnomeService, gnomePath, gnomeService, QStringLiteral("Inhibit"),
             {QStringLiteral("com.tavrinel.Brelt"), 0u, reason, suspendFlag});
    if (answered(gnome)) {
        return {Desktop::gnomeSession, {}, gnome.arguments().constFirst().toUInt()};
    }
    const QDBusMessage power = call(sessionBus_, powerService, powerPath, powerInterface,
                                    QStringLiteral("Inhibit"), {QStringLiteral("Brelt"), reason});
    if (answered(power)) {
        return {Desktop::powerManagement, {}, power.arguments().constFirst().toUInt()};
    }
    return {};
}

void LogindSleepAssertion::release() {
    sleep_.reset();
    switch (desktop_.kind) {
    case Desktop::none:
        break;
    case Desktop::portal:
        // The handle is the object path the Close message is addressed to, so without one there is
        // nothing to send to.
        if (!desktop_.handle.isEmpty()) {
            sessionBus_.send(QDBusMessage::createMethodCall(portalService, desktop_.handle,
                                                            QStringLiteral("org.freedesktop.portal.Request"),
                                                            QStringLiteral("Close")));
        }
        break;
    case Desktop::gnomeSession: {
        QDBusMessage message = QDBusMessage::createMethodCall(gnomeService, gnomePath, gnomeService,
                                                              QStringLiteral("Uninhibit"));
        message << desktop_.cookie;
        sessionBus_.send(message);
        break;
    }
    case Desktop::powerManagement: {
        QDBusMessage message = QDBusMessage::createMethodCall(powerService, powerPath, powerInterface,
                                                              QStringLiteral("UnInhibit"));
        message << desktop_.cookie;
        sessionBus_.send(message);
        break;
    }
    }
    // Back to kind none: a second release then sends nothing, and acquire no longer sees a hold.
    desktop_ = {};
}

QString LogindSleepAssertion::desktopInhibitor() const {
    switch (desktop_.kind) {
    case Desktop::portal:
        return QStringLiteral("portal");
    case Desktop::gnomeSession:
        return QStringLiteral("gnome-session");
    case Desktop::powerManagement:
        return QStringLiteral("power-management");
    case Desktop::none:
        break;
    }
    return {};
}

} // namespace brelt
