// SPDX-License-Identifier: GPL-3.0-or-later
#include "location/GeoClueLocation.h"

#include "common/DBusAsync.h"
#include "common/DBusSignal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace brelt {

namespace {

// Runs one GeoClue client over D-Bus and turns its location objects into position reports. Each
// start() builds a new Session, and stop() destroys it. Within a session every step is sent from
// the reply to the one before: make the client, subscribe to its updates, set three properties,
// start it, then look for a position. Announced positions and the one read back after the start
// both go through read(), which fetches and parses them. An error in any step up to the start ends
// the chain with a reason for the caller.
const QString service = QStringLiteral("org.freedesktop.GeoClue2");
const QString managerPath = QStringLiteral("/org/freedesktop/GeoClue2/Manager");
const QString managerInterface = QStringLiteral("org.freedesktop.GeoClue2.Manager");
const QString clientInterface = QStringLiteral("org.freedesktop.GeoClue2.Client");
const QString locationInterface = QStringLiteral("org.freedesktop.GeoClue2.Location");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// GeoClue is started on demand, and for its first 20 seconds it holds a new client's request until the
// desktop's location agent has registered (it may still be starting at login); a busy laptop adds more.
constexpr int callTimeoutMs = 45000;

// Qt's error types cover only some D-Bus errors, so a name without an owner and the Spawn family
// are matched by name; the prefix test catches, for example,
// org.freedesktop.DBus.Error.Spawn.ExecFailed. An error that fits no branch is reported by its raw
// name.
std::string reasonFor(const QDBusError& error) {
    const QString name = error.name();
    if (error.type() == QDBusError::ServiceUnknown ||
        name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn"))) {
        return "the location service (GeoClue) is not installed or cannot start";
    }
    if (error.type() == QDBusError::AccessDenied) {
        return "the location service refused Brelt" +
               (error.message().isEmpty() ? std::string() : " (" + error.message().toStdString() + ")");
    }
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
        error.type() == QDBusError::TimedOut || error.type() == QDBusError::Disconnected) {
        // GeoClue holds a client's request while it waits for the user's location agent to register; on a
        // desktop that runs none, it may never answer.
        return "the location service did not answer (it may be waiting for a location agent the desktop does "
               "not run)";
    }
    return "the location service failed (" + name.toStdString() + ")";
}

} // namespace

// One start() to stop(). Its calls' answers are dropped once it is gone, so a stop() is final.
class GeoClueLocation::Session final {
public:
    Session(QDBusConnection bus, QString desktopId, OnFix onFix, OnUnavailable onUnavailable,
            int noFixSeconds)
        : calls_(std::move(bus), callTimeoutMs)
        , desktopId_(std::move(desktopId))
        , onFix_(std::move(onFix))
        , onUnavailable_(std::move(onUnavailable)) {
        // Only prepared here: startClient() starts the timer once GeoClue has accepted the start.
        noFix_.setSingleShot(true);
        noFix_.setInterval(std::chrono::seconds(noFixSeconds));
        QObject::connect(&noFix_, &QTimer::timeout, [this] {
            // The timer is not stopped when a position arrives, so this flag keeps it quiet then.
            // Being single-shot, it reports at most once a session.
            if (!hasFix_) {
                unavailable("the location service has no position yet");
            }
        });
    }

    ~Session() {
        // Updates end first, so that no signal reaches a session that is being torn down. The path
        // is empty when no client was ever accepted, and then there is nothing to stop or delete.
        updates_.reset();
        if (!clientPath_.isEmpty()) {
            // Nobody waits for these: GeoClue stops the client and forgets it.
            auto stop =
                QDBusMessage::createMethodCall(service, clientPath_, clientInterface, QStringLiteral("Stop"));
            // Without this the bus would start a GeoClue that has already exited, only to tell it
            // to stop.
            stop.setAutoStartService(false);
            calls_.bus().send(stop);
            auto remove = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                         QStringLiteral("DeleteClient"));
            remove.setAutoStartService(false);
            remove << QVariant::fromValue(QDBusObjectPath(clientPath_));
            calls_.bus().send(remove);
        }
    }

    void begin() {
        calls_.call(managerCall(QStringLiteral("CreateClient")), [this](const QDBusMessage& reply) {
            // GeoClue before 2.5 has only the one client per connection.
            if (reply.type() == QDBusMessage::ErrorMessage &&
                QDBusError(reply).type() == QDBusError::UnknownMethod) {
                calls_.call(managerCall(QStringLiteral("GetClient")),
                            [this](const QDBusMessage& reply) { clientMade(reply); });
                return;
            }
            // Any error other than an unknown method comes here too, and clientMade() reports it.
            clientMade(reply);
        });
    }

private:
    static QDBusMessage managerCall(const QString& method) {
        return QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    }

    // Nothing is tried again: the reason stands until the next arming.
    bool failed(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ErrorMessage) {
            return false;
        }
        unavailable(reasonFor(QDBusError(reply)));
        return true;
    }

    void unavailable(const std::string& reason) {
        // The callback is copied before it is called: it may call stop(), which destroys this
        // session and the stored function with it. For the same reason nothing after the call,
        // here or in the callers, touches a member.
        if (auto report = onUnavailable_) {
            report(reason);
        }
    }

    void clientMade(const QDBusMessage& reply) {
        if (failed(reply)) {
            return;
        }
        // A reply without arguments gives an invalid value, which casts to an empty path and is
        // refused below.
        const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        if (path.isEmpty() || path == QStringLiteral("/")) {
            unavailable("the location service gave no client");
            return;
        }
        // Kept from here on, so the destructor deletes the client even when a later step fails.
        clientPath_ = path;
        // Subscribed before the client is started, so that its first announcement is not missed.
        // The signal carries the old location's path and then the new one, hence argument 1.
        updates_ = std::make_unique<DBusSignalSubscription>(
            calls_.bus(), service, clientPath_, clientInterface, QStringLiteral("LocationUpdated"),
            [this](const QDBusMessage& signal) {
                read(qvariant_cast<QDBusObjectPath>(signal.arguments().value(1)).path());
            });
        // The desktop id first: GeoClue decides on it when the client starts.
        set(QStringLiteral("DesktopId"), QVariant(desktopId_), [this] {
            set(QStringLiteral("DistanceThreshold"), QVariant::fromValue(uint(distanceThresholdMeters)),
                [this] {
                    set(QStringLiteral("RequestedAccuracyLevel"), QVariant::fromValue(uint(exactAccuracy)),
                        [this] { startClient(); });
                });
        });
    }

    // Sets one property of the client and runs `next` only if GeoClue accepted it. A refusal is
    // reported and breaks the chain, so the client is never started half configured.
    void set(const QString& property, const QVariant& value, std::function<void()> next) {
        auto message =
            QDBusMessage::createMethodCall(service, clientPath_, propertiesInterface, QStringLiteral("Set"));
        // Properties.Set takes its value as a D-Bus variant, so it is wrapped in QDBusVariant. The
        // callers' uint casts matter as well: a plain int would go out with the signed type.
        message << clientInterface << property << QVariant::fromValue(QDBusVariant(value));
        calls_.call(message, [this, next = std::move(next)](const QDBusMessage& reply) {
            if (!failed(reply)) {
                next();
            }
        });
    }

    void startClient() {
        calls_.call(
            QDBusMessage::createMethodCall(service, clientPath_, clientInterface, QStringLiteral("Start")),
            [this](const QDBusMessage& reply) {
                if (failed(reply)) {
                    return;
                }
                // Counted from the accepted start, so the time GeoClue took to launch or to wait
                // for an agent does not use up the wait for a position.
                noFix_.start();
                // A position GeoClue already had, in case it told of it before this client listened.
                calls_.property(service, clientPath_, clientInterface, QStringLiteral("Location"),
                                [this](const std::optional<QVariant>& value) {
                                    // A failed read is passed over: an update may still bring a
                                    // position, and the timer speaks up if none does.
                                    if (value) {
                                        read(qvariant_cast<QDBusObjectPath>(*value).path());
                                    }
                                });
            });
    }

    void read(const QString& locationPath) {
        // The same position can come twice: announced, and read back as the client's current one at its
        // start.
        if (locationPath.isEmpty() || locationPath == QStringLiteral("/") || locationPath == lastPath_) {
            return;
        }
        // Remembered before the request goes out, so a second notice of the same path is dropped
        // even while the first is still being fetched.
        lastPath_ = locationPath;
        auto getAll = QDBusMessage::createMethodCall(service, locationPath, propertiesInterface,
                                                     QStringLiteral("GetAll"));
        getAll << locationInterface;
        calls_.call(getAll, [this](const QDBusMessage& reply) {
            // Not reported as unavailable, since the client is still running and the next update
            // can succeed.
            if (reply.type() != QDBusMessage::ReplyMessage) {
                return;
            }
            const auto fix = parse(qdbus_cast<QVariantMap>(reply.arguments().value(0)));
            if (!fix) {
                return;
            }
            // Set before the report, because the callback may end the session; it is copied first
            // for the same reason as in unavailable().
            hasFix_ = true;
            if (auto report = onFix_) {
                report(*fix);
            }
        });
    }

    // Gives no fix unless latitude, longitude and accuracy are all present as doubles; a missing
    // key yields an invalid value, which fails the type check too.
    static std::optional<LocationFix> parse(const QVariantMap& properties) {
        const QVariant latitude = properties.value(QStringLiteral("Latitude"));
        const QVariant longitude = properties.value(QStringLiteral("Longitude"));
        const QVariant accuracy = properties.value(QStringLiteral("Accuracy"));
        if (latitude.typeId() != QMetaType::Double || longitude.typeId() != QMetaType::Double ||
            accuracy.typeId() != QMetaType::Double) {
            return std::nullopt;
        }
        // The current time stands unless a usable Timestamp replaces it below.
        LocationFix fix{latitude.toDouble(), longitude.toDouble(), accuracy.toDouble(),
                        std::chrono::system_clock::now()};
        // When GeoClue took it, as seconds and microseconds since the epoch.
        const QVariant stamp = properties.value(QStringLiteral("Timestamp"));
        // Qt hands over a structure inside a property map still packed as a QDBusArgument. Its
        // signature is checked before unpacking, so that only two unsigned 64-bit numbers are read
        // as such.
        if (stamp.canConvert<QDBusArgument>()) {
            const auto argument = stamp.value<QDBusArgument>();
            if (argument.currentSignature() == QStringLiteral("(tt)")) {
                qulonglong seconds = 0;
                qulonglong micros = 0;
                argument.beginStructure();
                argument >> seconds >> micros;
                argument.endStructure();
                // Zero seconds counts as no time given. The remainder keeps the microseconds below
                // one second: 250000 adds a quarter of a second, and 1250000 would add the same.
                if (seconds > 0) {
                    fix.takenAt = Timestamp(std::chrono::duration_cast<Timestamp::duration>(
                        std::chrono::seconds(seconds) + std::chrono::microseconds(micros % 1000000)));
                }
            }
        }
        if (!fix.isValid()) {
            return std::nullopt;
        }
        return fix;
    }

    AsyncDBusCalls calls_;
    QString desktopId_;
    OnFix onFix_;
    OnUnavailable onUnavailable_;
    QTimer noFix_;
    std::unique_ptr<DBusSignalSubscription> updates_;
    // Empty until GeoClue has given a client; the destructor relies on that.
    QString clientPath_;
    QString lastPath_;
    bool hasFix_ = false;
};

GeoClueLocation::GeoClueLocation(QString desktopId, QDBusConnection bus, int noFixSeconds)
    : desktopId_(std::move(desktopId))
    , bus_(std::move(bus))
    , noFixSeconds_(noFixSeconds) {}

// Defined here, where Session is complete, because the unique_ptr must be able to delete it.
// Destroying a running session also stops and deletes its client.
GeoClueLocation::~GeoClueLocation() = default;

void GeoClueLocation::start(OnFix onFix, OnUnavailable onUnavailable) {
    // The old session says its goodbyes before the new one asks for a client, so two never run
    // side by side.
    stop();
    session_ = std::make_unique<Session>(bus_, desktopId_, std::move(onFix), std::move(onUnavailable),
                                         noFixSeconds_);
    session_->begin();
}

void GeoClueLocation::stop() {
    // Does nothing when no session is running.
    session_.reset();
}

} // namespace brelt
