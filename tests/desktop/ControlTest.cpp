// SPDX-License-Identifier: GPL-3.0-or-later
// The control object on the session bus, on the model with fakes: what a script is answered.
#include "DBusControl.h"
#include "ModelRig.h"
#include "Process.h"
#include "QtLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <memory>

namespace brelt::testing {
namespace {

// The control object on a connection of its own, called from another one as a script would.
struct ControlRig : ModelRig {
    static constexpr const char* connectionName = "brelt-control-test";
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    QDBusConnection client = QDBusConnection::sessionBus();
    std::unique_ptr<DBusControl> control;
    int panels = 0;

    ControlRig() {
        requiredEnv("DBUS_SESSION_BUS_ADDRESS");
        start();
        control = std::make_unique<DBusControl>(server);
        EXPECT_TRUE(control->registerObject());
        control->attach(model, [this] { ++panels; });
    }
    ~ControlRig() {
        control.reset();
        QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
    }

    QDBusMessage message(const QString& interface, const QString& method, const QVariantList& args) const {
        QDBusMessage m = QDBusMessage::createMethodCall(
            server.baseService(), QString::fromLatin1(DBusControl::objectPath), interface, method);
        m.setArguments(args);
        return m;
    }
    // Calls and waits for the answer while the loop runs (the object answers on this same thread).
    QDBusMessage call(const QString& method, const QVariantList& args = {}) const {
        return wait(client.asyncCall(message(QString::fromLatin1(DBusControl::interfaceName), method, args)));
    }
    static QDBusMessage wait(const QDBusPendingCall& pending) {
        QDBusPendingCallWatcher watcher(pending);
        EXPECT_TRUE(spinUntil([&] { return watcher.isFinished(); }, 10000));
        return watcher.reply();
    }
    QVariant property(const char* name) const {
        const QDBusMessage reply = wait(client.asyncCall(
            message(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QString::fromLatin1(DBusControl::interfaceName), QString::fromLatin1(name)})));
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
};

TEST(DBusControl, ArmAnswersWhyItDidNothing) {
    ControlRig rig;
    rig.preferences->grace = 0;
    EXPECT_EQ(rig.property("State").toString(), "disarmed");
    EXPECT_EQ(rig.call(QStringLiteral("Arm")).arguments().value(0).toString(), "");
    EXPECT_TRUE(rig.model->state().isArmed());
    EXPECT_EQ(rig.property("State").toString(), "armed");
    EXPECT_EQ(rig.call(QStringLiteral("Arm")).arguments().value(0).toString(), "Brelt is already armed.");
    rig.unplug();
    EXPECT_EQ(rig.property("State").toString(), "firing");
    EXPECT_EQ(rig.property("Trigger").toString(), "power");
    EXPECT_EQ(rig.call(QStringLiteral("Arm")).arguments().value(0).toString(), "The alarm is sounding.");
    EXPECT_TRUE(rig.model->state().isFiring());
}

TEST(DBusControl, ArmRefusedSaysWhy) {
    ControlRig rig;
    rig.preferences->enabled["power"] = false;
    rig.model->setPowerEnabled(false);
    EXPECT_EQ(rig.call(QStringLiteral("Arm")).arguments().value(0).toString(),
              "Nothing is watching. Turn on a trigger in Settings, or this will not catch a theft.");
    EXPECT_TRUE(rig.model->state().isDisarmed());
}

TEST(DBusControl, GraceAndShowPanel) {
    ControlRig rig;
    rig.model->setGraceSeconds(10);
    rig.armOrFail();
    rig.power->notify(false);
    EXPECT_EQ(rig.property("State").toString(), "grace");
    EXPECT_EQ(rig.property("GraceRemaining").toInt(), 10);
    rig.clock->advance(3.5);
    EXPECT_EQ(rig.property("GraceRemaining").toInt(), 7);
    EXPECT_EQ(rig.call(QStringLiteral("ShowPanel")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(rig.panels, 1);
}

TEST(DBusControl, DisarmWithThePasscode) {
    ControlRig rig;
    rig.armOrFail();
    EXPECT_FALSE(rig.call(QStringLiteral("Disarm"), {QStringLiteral("0000")}).arguments().value(0).toBool());
    EXPECT_TRUE(rig.model->state().isArmed());
    EXPECT_TRUE(rig.call(QStringLiteral("Disarm"), {QStringLiteral("1234")}).arguments().value(0).toBool());
    EXPECT_TRUE(rig.model->state().isDisarmed());
}

} // namespace
} // namespace brelt::testing
