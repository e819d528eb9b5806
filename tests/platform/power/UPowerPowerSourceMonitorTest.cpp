// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/UPowerPowerSourceMonitor.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"
#include "triggers/PowerTrigger.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Flips OnBattery through the mock on the rigs' system bus; the mock emits PropertiesChanged as UPower would.
void setOnBattery(const QString& busAddress, bool onBattery) {
    // The argument is GVariant text for a dictionary of variants, so true gives {'OnBattery':
    // <true>}. A failed ASSERT_TRUE in a helper returns from the helper alone; the calling test
    // carries on with the failure recorded.
    const auto result = gdbusCall(busAddress, QStringLiteral("org.freedesktop.UPower"),
                                  QStringLiteral("/org/freedesktop/UPower"),
                                  QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                                  {QStringLiteral("org.freedesktop.UPower"),
                                   QStringLiteral("{'OnBattery': <%1>}")
                                       .arg(onBattery ? QStringLiteral("true") : QStringLiteral("false"))});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

// These tests share one mocked UPower on the bus that DBUS_SYSTEM_BUS_ADDRESS names, so its state
// outlives a test. OnBattery is therefore put back to false both before and after each one, and
// every test can count on starting from AC power.
class UPowerRig : public ::testing::Test {
protected:
    void SetUp() override {
        address = QString::fromStdString(requiredEnv("DBUS_SYSTEM_BUS_ADDRESS"));
        ASSERT_TRUE(QDBusConnection::systemBus().isConnected());
        setOnBattery(address, false);
        spinFor(50); // let the reset's own signal pass before a test subscribes
    }
    void TearDown() override { setOnBattery(address, false); }
    QString address;
};

TEST_F(UPowerRig, ReadsOnBatteryAfreshAndAnUnpluggingFiresTheTriggerOnce) {
    auto monitor = std::make_shared<UPowerPowerSourceMonitor>();
    EXPECT_TRUE(monitor->isOnACPower());
    // The trigger takes the monitor through a shared pointer, so the test can go on questioning
    // the very object the trigger listens to.
    auto trigger = std::make_shared<PowerTrigger>(monitor, 0);
    EXPECT_TRUE(trigger->canFireNow());

    int fires = 0;
    ASSERT_TRUE(trigger->start([&](const TriggerID&) { ++fires; }));
    setOnBattery(address, true);
    ASSERT_TRUE(spinUntil([&] { return fires == 1; }));
    EXPECT_FALSE(monitor->isOnACPower());
    EXPECT_FALSE(trigger->canFireNow());
    setOnBattery(address, true); // a repeat: UPower reports, the trigger ignores
    // The absence of a fire can't be waited for as a condition, so a fixed wait gives a wrong
    // second one time to arrive before the count is checked.
    spinFor(200);
    EXPECT_EQ(fires, 1);
    // Going back to AC ends the first unplugging. The change to battery that follows is then a new
    // one and takes fires from 1 to 2, where the repeat above left it at 1.
    setOnBattery(address, false);
    spinFor(100);
    setOnBattery(address, true);
    ASSERT_TRUE(spinUntil([&] { return fires == 2; }));
    trigger->stop();
    // The same AC-then-battery cycle that fired a moment ago must leave the count at 2 once the
    // trigger is stopped.
    setOnBattery(address, false);
    setOnBattery(address, true);
    spinFor(200);
    EXPECT_EQ(fires, 2);
}

TEST_F(UPowerRig, EverySignalGivesOneCallbackAndASecondStartReplacesTheFirst) {
    UPowerPowerSourceMonitor monitor;
    std::vector<bool> first, second;
    monitor.startMonitoring([&](bool ac) { first.push_back(ac); });
    // A second start must drop the first callback altogether: first stays empty and second gets
    // each report once.
    monitor.startMonitoring([&](bool ac) { second.push_back(ac); });
    setOnBattery(address, true);
    setOnBattery(address, true);
    ASSERT_TRUE(spinUntil([&] { return second.size() >= 2; }));
    // The condition above already holds at two entries, so the extra wait is what would let a
    // third, from a doubled subscription, show up.
    spinFor(200);
    EXPECT_TRUE(first.empty());
    // The callback receives "on AC", the inverse of OnBattery, so two updates to true arrive as
    // two false values. Dropping repeats is the trigger's work, not the monitor's.
    EXPECT_EQ(second, (std::vector<bool>{false, false})) << "one subscription, repeats not filtered";
    monitor.stopMonitoring();
    setOnBattery(address, false);
    spinFor(200);
    EXPECT_EQ(second.size(), 2u);
}

// UPower's own signal, as the daemon sends it, without the property changing behind it.
void emitFromUPower(const QString& busAddress, const QString& changed) {
    // The signature sa{sv}as stands for the interface name, the changed properties and the names
    // of invalidated ones. Each argument is wrapped in <> because they travel as an array of
    // variants, and the empty list needs its @as type since an empty array gives the parser
    // nothing to infer one from.
    const auto result = gdbusCall(
        busAddress, QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
        QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
        {QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
         QStringLiteral("sa{sv}as"),
         QStringLiteral("[<'org.freedesktop.UPower'>, <%1>, <@as []>]").arg(changed)});
    ASSERT_TRUE(result.ok()) << result.err.toStdString();
}

TEST_F(UPowerRig, TheSignalsOwnValueIsTakenAndOtherChangesAreReadAfresh) {
    UPowerPowerSourceMonitor monitor;
    std::vector<bool> seen;
    monitor.startMonitoring([&](bool ac) { seen.push_back(ac); });
    // The property is still false from SetUp while the signal says true, so the two sources
    // disagree and the callback's value shows which one was used.
    emitFromUPower(address, QStringLiteral("{'OnBattery': <true>}"));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    EXPECT_FALSE(seen[0]) << "the signal said on battery; the property was not read back";
    // This change doesn't mention OnBattery, so the monitor has to ask for it. The property is
    // still false, which makes the callback's value true.
    emitFromUPower(address, QStringLiteral("{'LidIsClosed': <true>}"));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen[1]) << "read afresh: the property says on AC";
}

TEST_F(UPowerRig, SignalFromAStrangerIsIgnored) {
    UPowerPowerSourceMonitor monitor;
    int calls = 0;
    monitor.startMonitoring([&](bool) { ++calls; });

    // Another client on the bus sends a PropertiesChanged for UPower's object path without owning the name.
    QDBusConnection stranger = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isConnected());
    // Path, interface and member are those of the real signal; what gives it away is that its
    // sender doesn't own UPower's name.
    QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UPower"),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
    fake << QStringLiteral("org.freedesktop.UPower")
         << QVariantMap{{QStringLiteral("OnBattery"), QVariant::fromValue(QDBusVariant(true))}}
         << QStringList{};
    ASSERT_TRUE(stranger.send(fake));
    spinFor(300);
    EXPECT_EQ(calls, 0);

    setOnBattery(address, true); // and the real one still gets through
    // Reaching exactly 1 shows two things: the subscription was alive all along, and the
    // stranger's signal was not merely late.
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
    // Qt keeps connections in a process-wide table by name, so the name is released for any later
    // connectToBus.
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

// A private bus lets the daemon vanish and return without disturbing the mock the other tests
// share. OnBattery starts as true on purpose: its answer, not on AC, is the opposite of what a
// monitor without any reading gives, so a remembered value can't be mistaken for the default.
TEST(UPowerGoneAway, KeepsTheLastKnownValueAndCanStartAgain) {
    PrivateBus bus;
    QProcess& upower = bus.startTemplate(QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"),
                                         {QStringLiteral("-p"), QStringLiteral("{\"OnBattery\": true}")});
    UPowerPowerSourceMonitor monitor(bus.connection());
    EXPECT_FALSE(monitor.isOnACPower());
    int calls = 0;
    monitor.startMonitoring([&](bool) { ++calls; });

    PrivateBus::stop(upower);
    // The name must be gone before the next read, or the old daemon might still be the one that
    // answers.
    ASSERT_TRUE(waitFor([&] { return !bus.nameHasOwner(QStringLiteral("org.freedesktop.UPower")); }));
    EXPECT_FALSE(monitor.isOnACPower()) << "the last good reading, not a default";
    // Starting while nobody owns the name must still leave a subscription that hears the daemon
    // once it is back.
    monitor.startMonitoring([&](bool) { ++calls; });

    bus.startTemplate(QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"),
                      {QStringLiteral("-p"), QStringLiteral("{\"OnBattery\": true}")});
    // The new daemon also began with true, so false is a real change, and it replaces the
    // remembered reading.
    setOnBattery(bus.address(), false);
    // At least one callback is asked for, not exactly one, so the test doesn't depend on how many
    // reports the daemon's return produces.
    ASSERT_TRUE(spinUntil([&] { return calls >= 1; }));
    EXPECT_TRUE(monitor.isOnACPower());
}

TEST(UPowerNeverSeen, UnreadableBeforeAnyGoodReadCountsAsACPower) {
    PrivateBus bus; // no UPower on it at all
    UPowerPowerSourceMonitor monitor(bus.connection());
    EXPECT_TRUE(monitor.isOnACPower());
    // The trigger gets its own monitor, which has no reading either, and must take the AC default
    // as permission to fire.
    PowerTrigger trigger(std::make_shared<UPowerPowerSourceMonitor>(bus.connection()), 0);
    EXPECT_TRUE(trigger.canFireNow());
}

} // namespace
