// SPDX-License-Identifier: GPL-3.0-or-later
// The lid switch on the UPower and logind mocks: the lid trigger's source, logind's handle-lid-switch
// inhibitor, and keeping the siren audible without an administrator where logind handles the lid.
#include "keepawake/LogindLidSleepSuppressor.h"
#include "power/UPowerLidSwitch.h"
#include "session/LogindLidSwitch.h"
#include "triggers/LidSwitchTrigger.h"

#include "PreferenceFakes.h"
#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

using namespace brelt;
using namespace brelt::testing;

namespace {

// A system bus of the test's own with logind's and UPower's mocks.
struct LidBus {
    LidBus() {
        bus.startTemplate(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        bus.startTemplate(
            QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"),
            {QStringLiteral("-p"), QStringLiteral(R"({"LidIsPresent": true, "LidIsClosed": false})")});
    }
    CommandResult logind(const QString& method, const QStringList& args = {}) {
        return gdbusCall(bus.address(), QStringLiteral("org.freedesktop.login1"),
                         QStringLiteral("/org/freedesktop/login1"), method, args);
    }
    // UPower's lid, as the switch reports it.
    void shut(bool closed) {
        const auto r = gdbusCall(bus.address(), QStringLiteral("org.freedesktop.UPower"),
                                 QStringLiteral("/org/freedesktop/UPower"),
                                 QStringLiteral("org.freedesktop.DBus.Mock.UpdateProperties"),
                                 {QStringLiteral("org.freedesktop.UPower"),
                                  QStringLiteral("{'LidIsClosed': <%1>}").arg(closed ? "true" : "false")});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
    }
    // logind's view of the lid, which decides whether a released hold asks to suspend.
    void logindLid(bool closed, bool docked) {
        for (const auto& [name, value] : {std::pair{"LidClosed", closed}, std::pair{"Docked", docked}}) {
            const QString v = value ? QStringLiteral("<true>") : QStringLiteral("<false>");
            logind(QStringLiteral("org.freedesktop.DBus.Mock.AddProperty"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(name), v});
            logind(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(name), v});
        }
    }
    // One of logind's settings or states on the Manager, as the real one exports it.
    void managerProperty(const QString& name, const QString& variant) {
        logind(QStringLiteral("org.freedesktop.DBus.Mock.AddProperty"),
               {QStringLiteral("org.freedesktop.login1.Manager"), name, variant});
        logind(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
               {QStringLiteral("org.freedesktop.login1.Manager"), name, variant});
    }
    // How often each of logind's actions was asked for.
    int calls(const QString& method) {
        return static_cast<int>(logind(QStringLiteral("org.freedesktop.DBus.Mock.GetCalls"))
                                    .out.count(QStringLiteral("'%1'").arg(method)));
    }
    QString inhibitors() {
        return logind(QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors")).out;
    }
    int suspends() {
        return static_cast<int>(
            logind(QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")).out.count("'Suspend'"));
    }

    PrivateBus bus;
};

const QString ours = QStringLiteral("('handle-lid-switch', 'Brelt', 'Brelt armed', 'block'");

TEST(LidSwitch, UPowersLidDrivesTheTrigger) {
    LidBus lid;
    auto source = std::make_shared<UPowerLidSwitch>(lid.bus.connection());
    auto trigger = std::make_shared<LidSwitchTrigger>(source, 0);
    EXPECT_TRUE(trigger->isAvailable());
    EXPECT_TRUE(trigger->canFireNow());
    int fires = 0;
    ASSERT_TRUE(trigger->start([&](const TriggerID&) { ++fires; }));
    lid.shut(true);
    ASSERT_TRUE(spinUntil([&] { return fires == 1; }));
    EXPECT_FALSE(trigger->canFireNow());
    lid.shut(true);
    spinFor(200);
    EXPECT_EQ(fires, 1) << "still shut";
    lid.shut(false);
    lid.shut(true);
    EXPECT_TRUE(spinUntil([&] { return fires == 2; }));
    trigger->stop();
}

TEST(LidSwitch, TheHoldIsLogindsInhibitorAndAShutLidSleepsWhenItGoes) {
    LidBus lid;
    LogindLidSwitch hold(lid.bus.connection());
    ASSERT_TRUE(hold.hold("Brelt armed"));
    EXPECT_TRUE(lid.inhibitors().contains(ours)) << lid.inhibitors().toStdString();
    EXPECT_TRUE(hold.hold("Brelt armed"));
    EXPECT_EQ(lid.inhibitors().count(QStringLiteral("handle-lid-switch")), 1) << "one hold";
    lid.logindLid(true, false);
    hold.release(true);
    EXPECT_TRUE(
        waitFor([&] { return !lid.inhibitors().contains(QStringLiteral("handle-lid-switch")); }, 3000));
    EXPECT_TRUE(waitFor([&] { return lid.suspends() == 1; }, 3000)) << "released with the lid shut";
    // Docked, open, or not asked to: no suspend.
    for (const auto& [closed, docked, asked] :
         {std::tuple{true, true, true}, std::tuple{false, false, true}, std::tuple{true, false, false}}) {
        ASSERT_TRUE(hold.hold("Brelt armed"));
        lid.logindLid(closed, docked);
        hold.release(asked);
    }
    spinFor(300);
    EXPECT_EQ(lid.suspends(), 1);
}

// A laptop set never to sleep on a shut lid keeps screaming after the hold goes: the release does what logind
// would have done at the closing, by its lid setting for the laptop's power and docked state.
TEST(LidSwitch, AReleasedHoldDoesWhatLogindIsSetToDoWithAShutLid) {
    struct Case {
        const char* lid;
        const char* externalPower;
        const char* docked;
        bool onPower;
        bool isDocked;
        const char* expected; // the Manager method asked for, or nullptr
    };
    const Case cases[] = {
        {"suspend", "", "ignore", false, false, "Suspend"},
        {"ignore", "", "ignore", false, false, nullptr},
        {"lock", "", "ignore", false, false, "LockSessions"},
        {"hibernate", "", "ignore", false, false, "Hibernate"},
        {"suspend", "ignore", "ignore", true, false, nullptr},    // on the charger, set apart
        {"ignore", "suspend", "ignore", true, false, "Suspend"},  // on the charger, set apart
        {"suspend", "ignore", "ignore", false, false, "Suspend"}, // on battery the plain setting holds
        {"suspend", "", "ignore", true, false, "Suspend"},        // not set apart: the plain setting
        {"suspend", "", "ignore", false, true, nullptr},          // docked
        {"ignore", "", "suspend", false, true, "Suspend"},        // docked, set to sleep all the same
    };
    const QStringList methods = {QStringLiteral("Suspend"), QStringLiteral("Hibernate"),
                                 QStringLiteral("LockSessions")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lid) + "/" + c.externalPower + "/" + c.docked +
                     (c.onPower ? " on power" : "") + (c.isDocked ? " docked" : ""));
        LidBus lid;
        lid.managerProperty(QStringLiteral("HandleLidSwitch"), QStringLiteral("<'%1'>").arg(c.lid));
        lid.managerProperty(QStringLiteral("HandleLidSwitchExternalPower"),
                            QStringLiteral("<'%1'>").arg(c.externalPower));
        lid.managerProperty(QStringLiteral("HandleLidSwitchDocked"), QStringLiteral("<'%1'>").arg(c.docked));
        lid.managerProperty(QStringLiteral("OnExternalPower"),
                            c.onPower ? QStringLiteral("<true>") : QStringLiteral("<false>"));
        lid.logindLid(true, c.isDocked);
        LogindLidSwitch hold(lid.bus.connection());
        ASSERT_TRUE(hold.hold("Brelt armed"));
        hold.release(true);
        if (c.expected != nullptr) {
            EXPECT_TRUE(waitFor([&] { return lid.calls(QString::fromLatin1(c.expected)) == 1; }, 3000));
        } else {
            spinFor(300);
        }
        for (const QString& method : methods) {
            if (c.expected == nullptr || method != QLatin1String(c.expected)) {
                EXPECT_EQ(lid.calls(method), 0) << method.toStdString();
            }
        }
    }
}

// The keep-awake helper that is not there: the tools it would run are recorded, none should be.
struct RecordingHelper final : LidSleepSuppressing {
    bool isAvailable() override { return available; }
    void hold(double, std::function<void(bool)> done) override {
        calls.push_back("hold");
        done(available);
    }
    void release(std::function<void()> done) override {
        calls.push_back("release");
        done();
    }
    std::string stateDescription() override { return "not installed"; }
    void refresh(std::function<void()> done) override {
        calls.push_back("refresh");
        if (done) {
            done();
        }
    }
    void install(std::function<void(std::optional<LidInstallError>)> done) override {
        calls.push_back("install");
        available = true;
        done(std::nullopt);
    }
    void uninstall(std::function<void()> done) override {
        calls.push_back("uninstall");
        done();
    }
    bool available = false;
    std::vector<std::string> calls;
};

TEST(LidSwitch, WhereLogindHandlesTheLidTheSettingNeedsNoHelper) {
    LidBus lid;
    auto preferences = std::make_shared<FakePreferences>();
    auto helper = std::make_shared<RecordingHelper>();
    LogindLidSleepSuppressor keepAwake(preferences, helper, lid.bus.connection(), 1, 2);
    EXPECT_TRUE(keepAwake.logindHandlesTheLid());
    EXPECT_EQ(keepAwake.stateDescription(), "Not needed — the system lets Brelt keep the lid from sleeping");
    EXPECT_FALSE(keepAwake.isAvailable()) << "off until switched on";
    bool installed = false;
    keepAwake.install([&](std::optional<LidInstallError> e) { installed = !e; });
    EXPECT_FALSE(installed) << "completes later";
    ASSERT_TRUE(spinUntil([&] { return installed; }));
    EXPECT_TRUE(keepAwake.isAvailable());
    EXPECT_TRUE(preferences->enabled.at("keep-awake"));

    std::optional<bool> taken;
    keepAwake.hold(60, [&](bool t) { taken = t; });
    ASSERT_TRUE(spinUntil([&] { return taken.has_value(); }));
    EXPECT_TRUE(*taken);
    EXPECT_TRUE(lid.inhibitors().contains(
        QStringLiteral("('handle-lid-switch', 'Brelt', 'Brelt keeping the siren audible', 'block'")));
    // Bounded like the helper's hold (two seconds here): then let go, and a shut lid sleeps.
    lid.logindLid(true, false);
    EXPECT_TRUE(
        spinUntil([&] { return !lid.inhibitors().contains(QStringLiteral("handle-lid-switch")); }, 4000));
    EXPECT_TRUE(spinUntil([&] { return lid.suspends() == 1; }, 3000));

    bool removed = false;
    keepAwake.uninstall([&] { removed = true; });
    ASSERT_TRUE(spinUntil([&] { return removed; }));
    EXPECT_FALSE(keepAwake.isAvailable());
    EXPECT_TRUE(helper->calls.empty()) << "no helper, no administrator";
}

TEST(LidSwitch, WhereAnotherProgramHandlesTheLidTheHelperDoesTheWork) {
    LidBus lid;
    // Plasma's power management handles the lid itself: it holds a handle-lid-switch block inhibitor.
    QDBusConnection powerDevil =
        QDBusConnection::connectToBus(lid.bus.address(), QStringLiteral("powerdevil"));
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("handle-power-key:handle-lid-switch") << QStringLiteral("PowerDevil")
            << QStringLiteral("KDE handles power events") << QStringLiteral("block");
    const QDBusMessage held = powerDevil.call(inhibit);
    ASSERT_EQ(held.type(), QDBusMessage::ReplyMessage);
    auto helper = std::make_shared<RecordingHelper>();
    LogindLidSleepSuppressor keepAwake(std::make_shared<FakePreferences>(), helper, lid.bus.connection());
    EXPECT_FALSE(keepAwake.logindHandlesTheLid());
    EXPECT_EQ(keepAwake.stateDescription(), "not installed");
    keepAwake.install([](std::optional<LidInstallError>) {});
    keepAwake.hold(60, [](bool) {});
    keepAwake.release([] {});
    EXPECT_EQ(helper->calls, (std::vector<std::string>{"install", "hold", "release"}));
    EXPECT_FALSE(lid.inhibitors().contains(QStringLiteral("'Brelt'")));
    QDBusConnection::disconnectFromBus(QStringLiteral("powerdevil"));
}

// GNOME's settings daemon holds the lid for a few seconds after it starts and while a monitor is attached: a
// Brelt that started in such a moment still keeps the lid itself when the alarm fires later, and a hold and
// its release that straddle a change undo exactly what the hold took.
TEST(LidSwitch, WhoHandlesTheLidIsDecidedAtEachHold) {
    LidBus lid;
    auto preferences = std::make_shared<FakePreferences>();
    preferences->enabled["keep-awake"] = true;
    auto helper = std::make_shared<RecordingHelper>();
    QDBusMessage held; // its descriptor is the inhibitor
    const auto settingsDaemon = [&lid, &held](bool holds) {
        const QString name = QStringLiteral("gsd-power");
        if (!holds) {
            held = QDBusMessage();
            QDBusConnection::disconnectFromBus(name);
            return;
        }
        QDBusConnection connection = QDBusConnection::connectToBus(lid.bus.address(), name);
        QDBusMessage inhibit = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        inhibit << QStringLiteral("handle-lid-switch") << QStringLiteral("GNOME Settings Daemon")
                << QStringLiteral("External monitor attached or configuration changed recently")
                << QStringLiteral("block");
        held = connection.call(inhibit);
        ASSERT_EQ(held.type(), QDBusMessage::ReplyMessage);
    };
    settingsDaemon(true);
    LogindLidSleepSuppressor keepAwake(preferences, helper, lid.bus.connection());
    EXPECT_FALSE(keepAwake.logindHandlesTheLid()) << "started in the settings daemon's moment";
    settingsDaemon(false);
    ASSERT_TRUE(spinUntil([&] { return !lid.inhibitors().contains(QStringLiteral("GNOME")); }, 3000));

    EXPECT_TRUE(keepAwake.isAvailable()) << "the owner's choice holds once logind handles the lid again";
    std::optional<bool> taken;
    keepAwake.hold(60, [&](bool t) { taken = t; });
    ASSERT_TRUE(spinUntil([&] { return taken.has_value(); }));
    EXPECT_TRUE(*taken);
    EXPECT_TRUE(lid.inhibitors().contains(QStringLiteral("'Brelt keeping the siren audible'")));

    settingsDaemon(true); // a monitor is plugged in while the siren sounds
    bool released = false;
    keepAwake.release([&] { released = true; });
    ASSERT_TRUE(spinUntil([&] { return released; }));
    EXPECT_FALSE(lid.inhibitors().contains(QStringLiteral("'Brelt keeping the siren audible'")))
        << "the hold's own inhibitor is let go";
    EXPECT_TRUE(helper->calls.empty()) << "the helper took nothing and is asked for nothing";
    settingsDaemon(false);
}

} // namespace
