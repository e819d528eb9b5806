// SPDX-License-Identifier: GPL-3.0-or-later
// The laptop's position from a GeoClue stand-in and its Wi-Fi network from NetworkManager's mock, each on a
// system bus of the test's own.
#include "location/GeoClueLocation.h"
#include "location/NetworkManagerWifi.h"

#include "PrivateBus.h"
#include "Process.h"
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Drives the GeoClue and NetworkManager clients against mock services and checks what their
// callbacks report. Each rig starts a mock on its own private bus and changes it through gdbus
// calls, as the real service would change by itself. The clients under test listen on the same
// bus, and their callbacks append to vectors. Reports arrive asynchronously, so a test spins the
// event loop until the vector shows the change, or for a fixed time to show that nothing came.
const QString geoclue = QStringLiteral("org.freedesktop.GeoClue2");
const QString desktopId = QStringLiteral("com.tavrinel.Brelt");

struct GeoClueRig {
    explicit GeoClueRig(const QStringList& parameters = {}) {
        bus.startTemplate(QStringLiteral(BRELT_SOURCE_DIR "/tests/support/geoclue_template.py"), geoclue,
                          parameters);
    }
    CommandResult mock(const QString& method, const QStringList& args = {}) {
        return gdbusCall(bus.address(), geoclue, QStringLiteral("/org/freedesktop/GeoClue2/Manager"),
                         QStringLiteral("org.freedesktop.DBus.Mock.") + method, args);
    }
    // The raw gdbus text, searched for fragments: "true" marks a started client, and "/Client/" is
    // part of a client's object path.
    QString clients() { return mock(QStringLiteral("Clients")).out; }
    // Tells every started client of a new position; how many it told.
    int move(double latitude, double longitude, double accuracy) {
        // Fixed notation keeps exponents out of the arguments. Coordinates keep six decimals and
        // accuracy one, so 48.85837 travels as 48.858370 and compares equal on arrival; a test
        // value with more digits would be rounded.
        const auto r = mock(QStringLiteral("Move"),
                            {QString::number(latitude, 'f', 6), QString::number(longitude, 'f', 6),
                             QString::number(accuracy, 'f', 1)});
        // "(1,)"
        return r.out.trimmed()
            .remove(QLatin1Char('('))
            .remove(QLatin1Char(')'))
            .remove(QLatin1Char(','))
            .toInt();
    }
    // The default outlasts the 10-second waits, so the "no position yet" reason stays out of tests
    // that do not ask for it.
    void start(int noFixSeconds = 30) {
        // A second call replaces the client but keeps both vectors, so later counts include what
        // the earlier client reported.
        location = std::make_unique<GeoClueLocation>(desktopId, bus.connection(), noFixSeconds);
        location->start([this](const LocationFix& fix) { fixes.push_back(fix); },
                        [this](const std::string& reason) { reasons.push_back(reason); });
    }

    // Declared before location, and so destroyed after it: the client goes while its bus is still
    // there.
    PrivateBus bus;
    std::unique_ptr<GeoClueLocation> location;
    std::vector<LocationFix> fixes;
    std::vector<std::string> reasons;
};

TEST(GeoClueLocation, StartsAClientUnderBreltsIdAndReportsEachMove) {
    GeoClueRig r;
    r.start();
    // Only started clients are told of a move, so moving earlier would reach nobody and no fix
    // would come.
    ASSERT_TRUE(spinUntil([&] { return r.clients().contains(QStringLiteral("true")); }, 10000))
        << r.clients().toStdString();
    EXPECT_TRUE(r.clients().contains(QStringLiteral("'com.tavrinel.Brelt', uint32 8, uint32 10")))
        << "exact accuracy, and its desktop id: " << r.clients().toStdString();

    // A second of slack on each side allows for a fix time that is coarser than the local clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(r.move(48.85837, 2.294481, 40), 1);
    ASSERT_TRUE(spinUntil([&] { return !r.fixes.empty(); }, 10000));
    EXPECT_DOUBLE_EQ(r.fixes[0].latitude, 48.85837);
    EXPECT_DOUBLE_EQ(r.fixes[0].longitude, 2.294481);
    EXPECT_DOUBLE_EQ(r.fixes[0].accuracyMeters, 40);
    EXPECT_GT(r.fixes[0].takenAt, before) << "GeoClue's own time of the fix";
    EXPECT_LT(r.fixes[0].takenAt, std::chrono::system_clock::now() + std::chrono::seconds(1));

    r.move(48.86, 2.3, 25);
    ASSERT_TRUE(spinUntil([&] { return r.fixes.size() == 2; }, 10000));
    EXPECT_DOUBLE_EQ(r.fixes[1].accuracyMeters, 25);
    EXPECT_TRUE(r.reasons.empty());

    // Stopping deletes the client: GeoClue stops looking, and nothing more is reported.
    r.location->stop();
    // The deletion takes a while to reach the service; a move before that could still count the
    // old client.
    ASSERT_TRUE(spinUntil([&] { return !r.clients().contains(QStringLiteral("/Client/")); }, 10000))
        << r.clients().toStdString();
    EXPECT_EQ(r.move(10, 10, 10), 0);
    spinFor(200);
    EXPECT_EQ(r.fixes.size(), 2u);

    // A position GeoClue already has reaches a client that starts later.
    r.start();
    ASSERT_TRUE(spinUntil([&] { return r.clients().contains(QStringLiteral("true")); }, 10000));
    r.move(1, 2, 3);
    ASSERT_TRUE(spinUntil([&] { return r.fixes.size() == 3; }, 10000));
}

TEST(GeoClueLocation, RefusalMissingServiceAndNoFixEachGiveAReason) {
    {
        // The parameters go to the mock's template, which puts the desktop id in place of %s. The
        // reason expected below carries that text in parentheses.
        GeoClueRig r({QStringLiteral("-p"),
                      QStringLiteral(R"({"refusal": "'%s' disallowed, no agent for UID 1000"})")});
        r.start();
        ASSERT_TRUE(spinUntil([&] { return !r.reasons.empty(); }, 10000));
        EXPECT_EQ(
            r.reasons[0],
            "the location service refused Brelt ('com.tavrinel.Brelt' disallowed, no agent for UID 1000)");
        EXPECT_TRUE(r.fixes.empty());
    }
    {
        PrivateBus bus; // no GeoClue on it
        std::vector<std::string> reasons;
        // The vector is declared first, so it outlives the client whose callback writes to it.
        GeoClueLocation location(desktopId, bus.connection());
        location.start([](const LocationFix&) {},
                       [&](const std::string& reason) { reasons.push_back(reason); });
        ASSERT_TRUE(spinUntil([&] { return !reasons.empty(); }, 10000));
        EXPECT_EQ(reasons[0], "the location service (GeoClue) is not installed or cannot start");
    }
    {
        GeoClueRig r;
        // No move has been made, so the one-second limit runs out and the reason comes quickly.
        r.start(1);
        ASSERT_TRUE(spinUntil([&] { return !r.reasons.empty(); }, 10000));
        EXPECT_EQ(r.reasons[0], "the location service has no position yet");
        // Looking goes on: a fix after that still arrives.
        r.move(5, 6, 7);
        ASSERT_TRUE(spinUntil([&] { return !r.fixes.empty(); }, 10000));
    }
}

// A NetworkManager mock whose Wi-Fi networks are built object by object. wifi() only creates a
// network and returns its active connection's path; primary() makes that the one in use.
struct NetworkRig {
    NetworkRig() { bus.startTemplate(QStringLiteral("networkmanager"), nm); }
    CommandResult call(const QString& path, const QString& method, const QStringList& args = {}) {
        return gdbusCall(bus.address(), nm, path, method, args);
    }
    QString mock(const QString& method, const QStringList& args) {
        const auto r = call(QStringLiteral("/org/freedesktop/NetworkManager"),
                            QStringLiteral("org.freedesktop.DBus.Mock.") + method, args);
        // A failed call is recorded but does not stop the test; the path returned is then empty
        // and later steps fail as well.
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        // "('/org/…',)" → "/org/…"
        return r.out.section(QLatin1Char('\''), 1, 1);
    }
    // AddProperty works only the first time and its result is ignored; Set then gives the value on
    // each call and must succeed. The path "/" is D-Bus's usual way to say "no object". A failed
    // ASSERT leaves only this method, not the calling test.
    void primary(const QString& path) {
        call(QStringLiteral("/org/freedesktop/NetworkManager"),
             QStringLiteral("org.freedesktop.DBus.Mock.AddProperty"),
             {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("PrimaryConnection"),
              QStringLiteral("<objectpath '/'>")});
        const auto r =
            call(QStringLiteral("/org/freedesktop/NetworkManager"),
                 QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                 {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("PrimaryConnection"),
                  QStringLiteral("<objectpath '%1'>").arg(path)});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
    }
    // A Wi-Fi device associated with an access point of this name, through an active connection.
    QString wifi(const QString& name, const QString& ssid) {
        // Each path returned feeds the next call: the device carries the access point and the
        // connection, and the active connection ties all three together. The name prefix keeps two
        // networks' objects apart on one mock.
        const QString device =
            mock(QStringLiteral("AddWiFiDevice"),
                 {name + QStringLiteral("dev"), QStringLiteral("wlan0"), QStringLiteral("100")});
        const QString ap =
            mock(QStringLiteral("AddAccessPoint"),
                 {device, name + QStringLiteral("ap"), ssid, QStringLiteral("00:11:22:33:44:55"),
                  QStringLiteral("2"), QStringLiteral("2425"), QStringLiteral("5400"), QStringLiteral("82"),
                  QStringLiteral("256")});
        const QString connection =
            mock(QStringLiteral("AddWiFiConnection"),
                 {device, name + QStringLiteral("conn"), ssid, QStringLiteral("wpa-psk")});
        return mock(QStringLiteral("AddActiveConnection"),
                    {QStringLiteral("['%1']").arg(device), connection, ap, name + QStringLiteral("active"),
                     QStringLiteral("2")});
    }

    // Members are initialised before the constructor's body runs, so startTemplate there can
    // already use it.
    const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
    PrivateBus bus;
};

TEST(NetworkManagerWifi, NamesTheWifiNetworkOfThePrimaryConnectionAndFollowsItsChanges) {
    NetworkRig r;
    // The network is in place before the client starts, so the first report must come from reading
    // the current state, not from a change signal.
    const QString cafe = r.wifi(QStringLiteral("cafe"), QStringLiteral("CafeNet"));
    r.primary(cafe);
    NetworkManagerWifi wifi(r.bus.connection());
    std::vector<std::optional<std::string>> names;
    wifi.start([&](const std::optional<std::string>& name) { names.push_back(name); });
    ASSERT_TRUE(spinUntil([&] { return !names.empty(); }, 10000));
    EXPECT_EQ(names.back(), "CafeNet");

    const QString office = r.wifi(QStringLiteral("office"), QStringLiteral("Office 5G"));
    r.primary(office);
    // Building and switching networks may cause reports in between, so the test looks at the
    // latest name rather than at how many there were.
    ASSERT_TRUE(spinUntil([&] { return names.back() == std::optional<std::string>("Office 5G"); }, 10000));

    r.primary(QStringLiteral("/"));
    ASSERT_TRUE(spinUntil([&] { return names.back() == std::nullopt; }, 10000)) << "offline: no name";

    wifi.stop();
    // The last name was "none", so going back to the café would be a real change, and a client
    // still listening would report it and raise the count.
    const auto told = names.size();
    r.primary(cafe);
    spinFor(300);
    EXPECT_EQ(names.size(), told) << "nothing after stop";
}

TEST(NetworkManagerWifi, NoNetworkManagerIsNoName) {
    PrivateBus bus;
    NetworkManagerWifi wifi(bus.connection());
    std::vector<std::optional<std::string>> names;
    wifi.start([&](const std::optional<std::string>& name) { names.push_back(name); });
    // A report must come even without the service: an empty name is an answer, while silence would
    // leave the caller waiting.
    ASSERT_TRUE(spinUntil([&] { return !names.empty(); }, 10000));
    EXPECT_EQ(names.back(), std::nullopt);
}

} // namespace
