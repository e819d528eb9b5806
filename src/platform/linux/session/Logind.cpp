// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/Logind.h"

#include "common/DBusSignal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

namespace brelt::logind {

namespace {

// Talks to logind over D-Bus to find the session to act on, take inhibitors, and work out and
// carry out what a shut lid calls for. Session lookup gathers candidate object paths and then
// ranks them by the Type and Active properties. The lid functions read logind's properties afresh
// on each call, so followLidSetting acts on the docking and power state of that moment. An
// inhibitor lives only in the descriptor handed to the caller. Failed calls turn into empty
// optionals, defaults or an error status.
constexpr int timeoutMs = 2000;

// A failed call and a reply that holds no object path both end as an empty path, so callers have
// one failure case to handle.
std::optional<QString> callForPath(const QDBusConnection& bus, const QString& method,
                                   const QVariant& argument) {
    const auto reply = callDBus(bus, service, managerPath, managerInterface, method, {argument}, timeoutMs);
    const QString path = reply ? reply->value<QDBusObjectPath>().path() : QString();
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

} // namespace

namespace {

// The user's display session as logind names it in the user's Display property.
std::optional<QString> displaySession(const QDBusConnection& bus, const QString& user) {
    const auto display = readDBusProperty(bus, service, user, QStringLiteral("org.freedesktop.login1.User"),
                                          QStringLiteral("Display"));
    if (!display || !display->canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    // The property is a structure of session id and object path, which Qt leaves packed; the
    // fields must be taken out in that order.
    const QDBusArgument argument = display->value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // The path "/" names no session, so it counts as none instead of becoming a candidate.
    if (path.path().isEmpty() || path.path() == QStringLiteral("/")) {
        return std::nullopt;
    }
    return path.path();
}

// Every session of the user, for when nothing else names one.
QStringList userSessions(const QDBusConnection& bus, const QString& user) {
    QStringList paths;
    const auto sessions = readDBusProperty(bus, service, user, QStringLiteral("org.freedesktop.login1.User"),
                                           QStringLiteral("Sessions"));
    if (!sessions || !sessions->canConvert<QDBusArgument>()) {
        return paths;
    }
    const QDBusArgument argument = sessions->value<QDBusArgument>();
    argument.beginArray();
    // Each element is an (id, path) structure that has to be opened, read in full and closed
    // before the next one can be reached.
    while (!argument.atEnd()) {
        QString id;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> id >> path;
        argument.endStructure();
        paths << path.path();
    }
    argument.endArray();
    return paths;
}

// A type that cannot be read counts as not graphical, the same as a text console.
bool isGraphical(const QDBusConnection& bus, const QString& session) {
    const auto type = readDBusProperty(bus, service, session, sessionInterface, QStringLiteral("Type"));
    return type &&
           (type->toString() == QStringLiteral("x11") || type->toString() == QStringLiteral("wayland"));
}

// An unreadable property counts as inactive, so such a session loses to one known to be active but
// does not end the search.
bool isActive(const QDBusConnection& bus, const QString& session) {
    const auto active = readDBusProperty(bus, service, session, sessionInterface, QStringLiteral("Active"));
    return active && active->toBool();
}

} // namespace

std::optional<QString> findSessionPath(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    // In order of trust: the session this process runs in, the user's display session, and the session the
    // environment names (which a process started by the user's service manager may have inherited stale).
    QStringList candidates;
    // Dropping duplicates matters for the count below: if the PID, the Display property and the
    // environment all name one session, the list holds one entry and its type is not checked.
    const auto add = [&candidates](const std::optional<QString>& path) {
        if (path && !path->isEmpty() && !candidates.contains(*path)) {
            candidates << *path;
        }
    };
    add(callForPath(bus, QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(::getpid()))));
    const auto user = callForPath(bus, QStringLiteral("GetUser"), QVariant::fromValue(uint(::getuid())));
    if (user) {
        add(displaySession(bus, *user));
    }
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    if (!sessionId.isEmpty()) {
        add(callForPath(bus, QStringLiteral("GetSession"), QString::fromUtf8(sessionId)));
    }
    // Listing all sessions is the last resort, since it says nothing about which one this process
    // belongs to.
    if (candidates.isEmpty() && user) {
        for (const QString& path : userSessions(bus, *user)) {
            add(path);
        }
    }
    if (candidates.size() <= 1) {
        // A single candidate is used whatever its type: some desktops report "unspecified".
        return candidates.isEmpty() ? std::nullopt : std::optional<QString>(candidates.first());
    }
    // Several: the one the owner is sitting at is graphical and active.
    for (const QString& path : candidates) {
        if (isGraphical(bus, path) && isActive(bus, path)) {
            return path;
        }
    }
    // No candidate is both graphical and active, for instance while another user's session is in
    // front; the order of trust now decides among the graphical ones.
    for (const QString& path : candidates) {
        if (isGraphical(bus, path)) {
            return path;
        }
    }
    return candidates.first();
}

InhibitResult inhibit(const QDBusConnection& bus, const QString& what, const QString& why,
                      const QString& mode) {
    QDBusError failure;
    const auto reply = callDBus(bus, service, managerPath, managerInterface, QStringLiteral("Inhibit"),
                                {what, QStringLiteral("Brelt"), why, mode}, timeoutMs, &failure);
    if (!reply) {
        // An error type of 0 would read as success in the result, so it is replaced by -1.
        const auto type = static_cast<std::int32_t>(failure.type());
        return {UniqueFd(), type != 0 ? type : -1};
    }
    // This object closes its descriptor when it goes, hence the duplicate. The duplicate is closed
    // on exec, so a program started from here cannot keep the inhibitor alive, and is numbered 3
    // or higher, clear of the standard streams.
    const auto descriptor = reply->value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) {
        return {UniqueFd(), -1};
    }
    // Our own duplicate: the inhibitor lasts exactly as long as this descriptor is open.
    UniqueFd fd(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3));
    if (!fd) {
        return {UniqueFd(), -1};
    }
    return {std::move(fd), 0};
}

QString shutLidAction(const QDBusConnection& bus) {
    auto read = [&bus](const char* name) {
        return readDBusProperty(bus, service, managerPath, managerInterface, QString::fromLatin1(name));
    };
    // A flag that cannot be read counts as false, which leads on to the plain lid setting.
    auto flag = [&read](const char* name) {
        const auto value = read(name);
        return value && value->toBool();
    };
    auto setting = [&read](const char* name) {
        const auto value = read(name);
        return value ? value->toString() : QString();
    };
    // logind's own order: docked (or an external display) first, then external power when that is set apart.
    if (flag("Docked")) {
        const QString docked = setting("HandleLidSwitchDocked");
        return docked.isEmpty() ? QStringLiteral("ignore") : docked;
    }
    QString action;
    if (flag("OnExternalPower")) {
        action = setting("HandleLidSwitchExternalPower");
    }
    // An empty external power setting means it is not set apart. On external power with that one
    // empty and HandleLidSwitch at "lock", the result is "lock".
    if (action.isEmpty()) {
        action = setting("HandleLidSwitch");
    }
    return action.isEmpty() ? QStringLiteral("suspend") : action;
}

bool followLidSetting(const QDBusConnection& bus) {
    const auto closed =
        readDBusProperty(bus, service, managerPath, managerInterface, QStringLiteral("LidClosed"));
    // An unreadable lid state counts as open, so a failed read never suspends a computer that may
    // be in use.
    if (!closed || !closed->toBool()) {
        return false;
    }
    // Maps the setting's values to the manager's method names. A value without an entry sends
    // nothing and makes the function return false.
    static const QHash<QString, QString> methods = {
        {QStringLiteral("suspend"), QStringLiteral("Suspend")},
        {QStringLiteral("hibernate"), QStringLiteral("Hibernate")},
        {QStringLiteral("hybrid-sleep"), QStringLiteral("HybridSleep")},
        {QStringLiteral("suspend-then-hibernate"), QStringLiteral("SuspendThenHibernate")},
        {QStringLiteral("poweroff"), QStringLiteral("PowerOff")},
        {QStringLiteral("lock"), QStringLiteral("LockSessions")},
    };
    const auto method = methods.constFind(shutLidAction(bus));
    if (method == methods.constEnd()) {
        return false; // "ignore", or what a desktop does itself
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, *method);
    // The sleep and power-off methods take one boolean, whether logind may ask the user for
    // authorization; LockSessions takes no argument and would not match with one.
    if (*method != QStringLiteral("LockSessions")) {
        call << false;
    }
    // Sent without waiting, so true means that logind was asked, not that it agreed.
    bus.send(call);
    return true;
}

std::optional<bool> lidHandledElsewhere(const QDBusConnection& bus) {
    const auto reply = callDBus(bus, service, managerPath, managerInterface, QStringLiteral("ListInhibitors"),
                                {}, timeoutMs);
    if (!reply) {
        return std::nullopt;
    }
    const QDBusArgument list = reply->value<QDBusArgument>();
    bool elsewhere = false;
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0;
        uint pid = 0;
        list.beginStructure();
        // All six fields must be read in this order, though only three are used. Inhibitors in
        // "delay" mode are passed over below, since they only postpone an action.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // "what" is a colon-separated list.
        if (mode == QStringLiteral("block") &&
            what.split(QLatin1Char(':')).contains(QStringLiteral("handle-lid-switch")) &&
            who != QStringLiteral("Brelt")) {
            elsewhere = true;
        }
    }
    list.endArray();
    return elsewhere;
}

} // namespace brelt::logind
