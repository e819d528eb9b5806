// SPDX-License-Identifier: GPL-3.0-or-later
#include "Logind.h"

#include "DBusSignal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace brelt::logind {

namespace {

// Finds the login session this process should act on, and takes inhibitor locks from logind over
// D-Bus. The session lookup moves from the most specific source to the least: the process id, the
// session id in the environment, then the user's display session. Method calls made here block the
// caller for up to two seconds each. Failures come back as an empty optional or a nonzero status.
constexpr int timeoutMs = 2000;

// An error reply, a timeout and an empty path all give nullopt, so the caller can simply go on to
// its next lookup.
std::optional<QString> callForPath(const QDBusConnection& bus, const QString& method,
                                   const QVariant& argument) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    call << argument;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const auto path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

} // namespace

std::optional<QString> findSessionPath(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    if (auto path =
            callForPath(bus, QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(::getpid())))) {
        return path;
    }
    // A process started by the user's service manager belongs to no session, so the lookup by
    // process id can fail in an ordinary desktop login.
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    if (!sessionId.isEmpty()) {
        if (auto path = callForPath(bus, QStringLiteral("GetSession"), QString::fromUtf8(sessionId))) {
            return path;
        }
    }
    const auto user = callForPath(bus, QStringLiteral("GetUser"), QVariant::fromValue(uint(::getuid())));
    if (!user) {
        return std::nullopt;
    }
    const auto display = readDBusProperty(bus, service, *user, QStringLiteral("org.freedesktop.login1.User"),
                                          QStringLiteral("Display"));
    if (!display || !display->canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument argument = display->value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // logind gives the path "/" for a user without a display session, so it counts as not found.
    if (path.path().isEmpty() || path.path() == QStringLiteral("/")) {
        return std::nullopt;
    }
    return path.path();
}

InhibitResult inhibit(const QDBusConnection& bus, const QString& what, const QString& why,
                      const QString& mode) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Brelt") << why << mode;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A reply that succeeded but carries no arguments has error type 0, which would read as
        // success, so it becomes -1.
        const auto type = static_cast<std::int32_t>(QDBusError(reply).type());
        return {UniqueFd(), type != 0 ? type : -1};
    }
    // The reply's descriptor closes together with the reply, hence the duplicate below.
    // Close-on-exec keeps programs started later from holding the inhibitor open.
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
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

} // namespace brelt::logind
