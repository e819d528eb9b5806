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
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace brelt::testing {
namespace {

// The control object on a connection of its own, called from another one as a script would.
struct ControlRig : ModelRig {
    // Must differ from the name of the default session connection, so that server and client are
    // two peers on the bus. The destructor closes the connection by this same name.
    static constexpr const char* connectionName = "brelt-control-test";
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    // This is Qt's shared session connection for the whole process, so the destructor leaves it
    // open.
    QDBusConnection client = QDBusConnection::sessionBus();
    std::unique_ptr<DBusControl> control;
    int panels = 0;

    ControlRig() {
        requiredEnv("DBUS_SESSION_BUS_ADDRESS");
        start();
        // By now the member initialisers have opened both connections and start() has run, so
        // attach() below can hand over a model that is already started.
        control = std::make_unique<DBusControl>(server);
        EXPECT_TRUE(control->registerObject());
        control->attach(model, [this] { ++panels; });
    }
    ~ControlRig() {
        // The control object goes while its connection is still open. As a member it would
        // otherwise outlive the disconnect below.
        control.reset();
        // Qt keeps connections by name: without this, the next rig's connectToBus would get this
        // old connection back instead of a new one.
        QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
    }

    QDBusMessage message(const QString& interface, const QString& method, const QVariantList& args) const {
        // Addressed to the server's unique bus name, so the call reaches this rig's object whoever
        // owns a well-known name on the bus.
        QDBusMessage m = QDBusMessage::createMethodCall(
            server.baseService(), QString::fromLatin1(DBusControl::objectPath), interface, method);
        m.setArguments(args);
        return m;
    }
    // Calls and waits for the answer while the loop runs (the object answers on this same thread).
    QDBusMessage call(const QString& method, const QVariantList& args = {}) const {
        return wait(client.asyncCall(message(QString::fromLatin1(DBusControl::interfaceName), method, args)));
    }
    // Static and apart from call(), so that a test can send many calls first and collect the
    // answers later. A call that has already finished returns at once. After ten seconds without
    // an answer the expectation fails, but the test goes on with an invalid message.
    static QDBusMessage wait(const QDBusPendingCall& pending) {
        QDBusPendingCallWatcher watcher(pending);
        EXPECT_TRUE(spinUntil([&] { return watcher.isFinished(); }, 10000));
        return watcher.reply();
    }
    QVariant property(const char* name) const {
        const QDBusMessage reply = wait(client.asyncCall(
            message(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QString::fromLatin1(DBusControl::interfaceName), QString::fromLatin1(name)})));
        // Get wraps the value in a variant, which is unpacked here. If the reply holds no such
        // variant, the result is an invalid QVariant, which reads as "" or 0.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
};

TEST(DBusControl, ArmAnswersWhyItDidNothing) {
    ControlRig rig;
    // With no grace, unplugging goes straight to firing.
    rig.preferences->grace = 0;
    EXPECT_EQ(rig.property("State").toString(), "disarmed");
    EXPECT_EQ(rig.call(QStringLiteral("Arm")).arguments().value(0).toString(), "");
    // An empty answer means success, but a reply without arguments would read as "" too, so the
    // model is asked as well.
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
    // 10 - 3.5 leaves 6.5 seconds, reported as 7: the fraction is not simply cut off.
    EXPECT_EQ(rig.property("GraceRemaining").toInt(), 7);
    EXPECT_EQ(rig.call(QStringLiteral("ShowPanel")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(rig.panels, 1);
}

TEST(DBusControl, DisarmWithThePasscode) {
    ControlRig rig;
    rig.armOrFail();
    QElapsedTimer answered;
    // The delay is measured in real time, not on the rig's fake clock.
    answered.start();
    const QDBusMessage wrong = rig.call(QStringLiteral("Disarm"), {QStringLiteral("0000")});
    EXPECT_GE(answered.elapsed(), 1000) << "a wrong passcode is answered after a second";
    EXPECT_EQ(wrong.arguments(), (QVariantList{false, QStringLiteral("Wrong passcode.")}));
    EXPECT_TRUE(rig.model->state().isArmed());
    EXPECT_EQ(rig.call(QStringLiteral("Disarm"), {QStringLiteral("1234")}).arguments(),
              (QVariantList{true, QString()}));
    EXPECT_TRUE(rig.model->state().isDisarmed());
}

// A program that sends many passcodes at once gets one of them checked; the others are refused unchecked.
TEST(DBusControl, OneCheckAtATime) {
    ControlRig rig;
    rig.armOrFail();
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 20; ++i) {
        // asyncCall doesn't wait, so all the calls are sent before the loop runs to answer the
        // first. The passcodes run from 1000 to 1019 and so never hit 1234.
        calls.push_back(rig.client.asyncCall(rig.message(QString::fromLatin1(DBusControl::interfaceName),
                                                         QStringLiteral("Disarm"),
                                                         {QStringLiteral("%1").arg(1000 + i)})));
    }
    calls.push_back(rig.client.asyncCall(rig.message(QString::fromLatin1(DBusControl::interfaceName),
                                                     QStringLiteral("Disarm"), {QStringLiteral("1234")})));
    int wrong = 0;
    int refused = 0;
    for (const auto& pending : calls) {
        const QVariantList answer = ControlRig::wait(pending).arguments();
        // Stops the test before the indexing below could run past a short answer, such as an error
        // reply.
        ASSERT_EQ(answer.size(), 2);
        EXPECT_FALSE(answer[0].toBool());
        // An answer with any other text adds to neither count, so 1 and 20 together account for
        // all 21 calls.
        wrong += answer[1] == QStringLiteral("Wrong passcode.") ? 1 : 0;
        refused += answer[1] == QStringLiteral("Too many attempts — wait and try again.") ? 1 : 0;
    }
    EXPECT_EQ(wrong, 1) << "the first one is checked";
    EXPECT_EQ(refused, 20) << "the right one among them too: it came while another was checked";
    EXPECT_TRUE(rig.model->state().isArmed());
    // Once that answer is out, the right one, sent again, disarms.
    EXPECT_TRUE(rig.call(QStringLiteral("Disarm"), {QStringLiteral("1234")}).arguments().value(0).toBool());
    EXPECT_TRUE(rig.model->state().isDisarmed());
}

// After five wrong ones in a row, a pause before the next check.
TEST(DBusControl, FiveWrongThenAPause) {
    ControlRig rig;
    rig.armOrFail();
    for (int i = 0; i < 5; ++i) {
        // Each call waits for its answer before the next is sent, so all five are checked and none
        // is refused for overlapping.
        EXPECT_EQ(rig.call(QStringLiteral("Disarm"), {QStringLiteral("0000")}).arguments().value(1),
                  QStringLiteral("Wrong passcode."));
    }
    // Even the right passcode is refused during the pause, with the same text as for overlapping
    // calls.
    EXPECT_EQ(rig.call(QStringLiteral("Disarm"), {QStringLiteral("1234")}).arguments().value(1),
              QStringLiteral("Too many attempts — wait and try again."));
    // The pause runs in real time and is over within these 1100 ms, although an attempt was
    // refused during it.
    spinFor(1100);
    EXPECT_TRUE(rig.call(QStringLiteral("Disarm"), {QStringLiteral("1234")}).arguments().value(0).toBool());
}

} // namespace
} // namespace brelt::testing
