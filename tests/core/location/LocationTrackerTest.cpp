// SPDX-License-Identifier: GPL-3.0-or-later
#include "location/LocationTracker.h"
#include "alerts/AlertResponse.h"
#include "alerts/NtfyTransport.h"

#include "AlertFakes.h"
#include "LocationFakes.h"
#include "ManualClock.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brelt;
using namespace brelt::testing;

namespace {

using Kind = LocationTracker::FollowUp::Kind;

// About 111 m to the north per 0.001 degrees of latitude.
LocationFix at(double latitude, double longitude, double accuracy, Timestamp when = Timestamp()) {
    // The default time is the same for each fix, so two fixes built separately from the same
    // numbers compare equal in the checks below.
    return LocationFix{latitude, longitude, accuracy, when};
}

TEST(LocationText, CoordinatesDistancesAndMapLinks) {
    struct Case {
        LocationFix fix;
        const char* described;
        const char* map;
    };
    // The text rounds to four decimals and the link to five, so a longitude of -0.00001 reads
    // 0.0000 without a stray minus sign while the link keeps it. Accuracy moves from metres to
    // kilometres with one decimal, as in 1499.6 to 1.5 km, and to whole kilometres at 25400.
    const Case cases[] = {
        {at(48.85837, 2.294481, 40), "48.8584, 2.2945 (within 40 m, 12:03)",
         "https://www.openstreetmap.org/?mlat=48.85837&mlon=2.29448#map=17/48.85837/2.29448"},
        {at(-33.85678, -0.00001, 1499.6), "-33.8568, 0.0000 (within 1.5 km, 12:03)",
         "https://www.openstreetmap.org/?mlat=-33.85678&mlon=-0.00001#map=17/-33.85678/-0.00001"},
        {at(0, 180, 25400), "0.0000, 180.0000 (within 25 km, 12:03)",
         "https://www.openstreetmap.org/?mlat=0.00000&mlon=180.00000#map=17/0.00000/180.00000"},
    };
    for (const auto& c : cases) {
        // The time of day is passed in as finished text, so the result does not depend on the zone
        // or locale of the machine.
        EXPECT_EQ(location::describe(c.fix, "12:03"), c.described);
        EXPECT_EQ(location::mapURL(c.fix), c.map);
    }
    // Paris to London, and a tenth of a degree of latitude.
    EXPECT_NEAR(location::distanceMeters(at(48.8566, 2.3522, 0), at(51.5072, -0.1276, 0)), 343'500, 1'000);
    // A tenth of a degree along a meridian is about 11.12 km on a sphere of the Earth's mean
    // radius, so this checks the scale without the east-west part.
    EXPECT_NEAR(location::distanceMeters(at(10, 20, 0), at(10.1, 20, 0)), 11'120, 10);

    // The limits themselves are valid: a pole, the 180th meridian and an accuracy of zero.
    EXPECT_TRUE(at(90, -180, 0).isValid());
    for (const auto& bad :
         {at(90.1, 0, 1), at(0, 180.5, 1), at(0, 0, -1), at(NAN, 0, 1), at(0, 0, INFINITY)}) {
        // Each of these fixes breaks a single rule, so a failure points at the check that is
        // missing.
        EXPECT_FALSE(bad.isValid()) << bad.latitude << " " << bad.longitude << " " << bad.accuracyMeters;
    }
}

// A network name is raw bytes and need not be valid UTF-8. In these cases each undecodable byte
// becomes one question mark, and a control or direction-changing character becomes one as a whole,
// so U+202E gives a single mark though it takes three bytes. A name with nothing left after
// trimming counts as no name.
TEST(LocationText, NetworkNamesAreShownOnlyAsPrintableText) {
    struct Case {
        std::string raw;
        std::optional<std::string> shown;
    };
    // The literal with \xff\xfe is split before AB because a hex escape takes in every hex digit
    // that follows it, and A and B are such digits.
    const Case cases[] = {
        {"CafeNet", "CafeNet"},
        {"Café Wi-Fi ☕", "Café Wi-Fi ☕"},
        {"\xff\xfe"
         "AB",
         "??AB"},
        {"line\nbreak\x7f", "line?break?"},
        // A right-to-left override would turn the rest of the message around.
        {"evil\u202Etxt", "evil?txt"},
        {"  padded  ", "padded"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        // Cut at 32 bytes, never inside a character: "é" is two bytes and starts at byte 31.
        {std::string(30, 'a') + "xé", std::string(30, 'a') + "x"},
        {"\xe2\x82", "??"}, // a character cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(location::printableNetworkName(c.raw), c.shown) << c.raw;
    }
}

// Wires a tracker to fakes and records what it reports. Members are initialised in order of
// declaration, so the clock, provider and network must stay above the tracker, and the clock above
// started. The callbacks capture this, so a copied rig would still report into the original.
struct TrackerRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeLocation> provider = std::make_shared<FakeLocation>();
    std::shared_ptr<FakeNetworkName> network = std::make_shared<FakeNetworkName>();
    std::shared_ptr<LocationTracker> tracker = std::make_shared<LocationTracker>(
        provider, network, clock, [](Timestamp) { return std::string("12:03"); }, "Ada's laptop");
    std::vector<std::pair<double, LocationTracker::FollowUp>> followUps; // seconds since the rig started
    Timestamp started = clock->now();
    int changes = 0;

    TrackerRig() {
        tracker->setOnFollowUp(
            [this](const LocationTracker::FollowUp& f) { followUps.emplace_back(elapsed(), f); });
        tracker->setOnChange([this] { ++changes; });
        // Switched on but not begun: the tracker still reads nothing until a test calls begin().
        tracker->setEnabled(true);
    }
    double elapsed() const { return secondsBetween(started, clock->now()); }
    // Takes seconds since the rig started, not since the last call, so calls must come in
    // ascending order. Follow-ups that fall due on the way go out before the new fix is reported.
    void reportAt(double seconds, LocationFix fix) {
        clock->advance(seconds - elapsed());
        provider->report(fix);
    }
};

// The provider runs only while the tracker is both switched on and begun, whichever of the two
// comes first. The test then follows one armed spell through a refusal, a good fix, an impossible
// fix and the stop.
TEST(LocationTracker, LooksOnlyWhileArmedAndSwitchedOnAndForgetsOnDisarm) {
    TrackerRig r;
    EXPECT_EQ(r.provider->starts, 0) << "nothing is read while disarmed";
    r.tracker->setEnabled(false);
    r.tracker->begin();
    EXPECT_EQ(r.provider->starts, 0) << "switched off";
    EXPECT_EQ(r.tracker->alarmSentence(), std::nullopt);
    // The begin() made while switched off was remembered, so switching on starts the provider
    // without a second call.
    r.tracker->setEnabled(true);
    EXPECT_TRUE(r.provider->running) << "switched on while armed";
    EXPECT_TRUE(r.network->running);

    r.provider->refuse("the location service refused Brelt");
    EXPECT_EQ(r.tracker->unavailableReason(), "the location service refused Brelt");
    r.network->set("CafeNet");
    EXPECT_EQ(r.tracker->alarmSentence(), "Location unavailable, on Wi-Fi 'CafeNet'.");
    // Without a fix the two sentences differ: the alarm sentence says the location is unavailable,
    // while this one is left out altogether.
    EXPECT_EQ(r.tracker->lastSeenSentence(), std::nullopt);

    r.provider->report(at(48.85837, 2.294481, 40));
    EXPECT_EQ(r.tracker->unavailableReason(), std::nullopt) << "a fix clears the reason";
    EXPECT_EQ(r.tracker->alarmSentence(), "Near 48.8584, 2.2945 (within 40 m, 12:03) on Wi-Fi 'CafeNet'.");
    EXPECT_EQ(r.tracker->lastSeenSentence(), "Last seen near 48.8584, 2.2945 (within 40 m, 12:03).");
    // Latitude 95 fails the validity check, so the earlier good fix must not be overwritten.
    r.provider->report(at(95, 0, 10));
    EXPECT_EQ(r.tracker->lastFix(), at(48.85837, 2.294481, 40)) << "an impossible fix is ignored";

    r.tracker->end();
    EXPECT_FALSE(r.provider->running);
    EXPECT_FALSE(r.network->running);
    EXPECT_EQ(r.tracker->lastFix(), std::nullopt) << "nothing is kept while disarmed";
    EXPECT_EQ(r.tracker->wifiName(), std::nullopt);
    // A provider may still deliver a report after being stopped, so the tracker itself has to turn
    // it away once disarmed.
    r.provider->report(at(1, 1, 1));
    r.network->changeTo("Late");
    EXPECT_EQ(r.tracker->lastFix(), std::nullopt) << "a report after the stop changes nothing";
    EXPECT_EQ(r.tracker->wifiName(), std::nullopt);

    r.provider->refuse("no fix");
    r.tracker->begin();
    r.provider->refuse("the location service is not installed");
    // Ending clears the fix and the network name but keeps the reason for the failure.
    r.tracker->end();
    EXPECT_EQ(r.tracker->unavailableReason(), "the location service is not installed")
        << "the panel still says why";
}

// The first fix goes out at 5 seconds and starts a minute that ends at 65. Moves reported at 10
// and 30 seconds wait for that end, and only the newest of them is sent.
TEST(LocationTracker, FollowUpsCarryTheFirstFixAtOnceAndMovesAtMostOnceAMinute) {
    TrackerRig r;
    r.tracker->begin();
    // Passing no fix records that nobody has been told a position yet, which makes the next fix a
    // firstFix and not a move.
    r.tracker->alarmAlertSent(std::nullopt); // the alert went without a position
    r.reportAt(5, at(48.8500, 2.3000, 50));
    r.reportAt(6, at(48.8502, 2.3000, 50));  // 22 m: within what the two fixes allow
    r.reportAt(10, at(48.8600, 2.3000, 50)); // 1.1 km, but within the minute of the first follow-up
    r.reportAt(30, at(48.8700, 2.3000, 50));
    // The clock stops at 64.9 and then at 65.1 seconds, one on each side of the minute's end, so a
    // follow-up sent too early or too late would show.
    r.clock->advance(64.9 - r.elapsed());
    ASSERT_EQ(r.followUps.size(), 1u);
    r.clock->advance(0.2);
    ASSERT_EQ(r.followUps.size(), 2u);
    EXPECT_EQ(r.followUps[0].first, 5);
    EXPECT_EQ(r.followUps[0].second, (LocationTracker::FollowUp{Kind::firstFix, at(48.8500, 2.3000, 50)}));
    // Reads 65 and not 65.1, because the clock stands at the due time while the scheduled work
    // runs.
    EXPECT_EQ(r.followUps[1].first, 65);
    EXPECT_EQ(r.followUps[1].second, (LocationTracker::FollowUp{Kind::moved, at(48.8700, 2.3000, 50)}))
        << "the follow-up at the minute's end carries the newest position";
    EXPECT_EQ(r.tracker->followUpText(r.followUps[1].second),
              "Brelt on Ada's laptop: moved — now near 48.8700, 2.3000 (within 50 m, 12:03).");
    EXPECT_EQ(r.tracker->followUpText(r.followUps[0].second),
              "Brelt on Ada's laptop: near 48.8500, 2.3000 (within 50 m, 12:03).");

    // A move that comes back before the minute is over is no move; one after a quiet minute goes at once.
    r.reportAt(80, at(48.8800, 2.3000, 50));
    // Only 0.0001 degrees, about 11 m, from the position told at 65 seconds, so when the minute
    // ends at 125 there is no move left to report.
    r.reportAt(90, at(48.8701, 2.3000, 50));
    // The minute that began at 65 is long over, so this move of some 3.3 km is sent without
    // waiting.
    r.reportAt(200, at(48.9000, 2.3000, 50));
    ASSERT_EQ(r.followUps.size(), 3u);
    EXPECT_EQ(r.followUps[2].first, 200);

    // A poor fix does not count as a move: 1.7 km from the last one told, but good only to 2 km.
    r.reportAt(230, at(48.9150, 2.3000, 2000));
    EXPECT_EQ(r.followUps.size(), 3u);

    // Disarming drops a follow-up that was waiting for its minute.
    r.reportAt(231, at(48.8000, 2.3000, 50));
    // The last follow-up went out at 200 seconds, so the move reported at 231 would be sent at
    // 260; ending the spell first must cancel it for good.
    r.tracker->end();
    r.clock->advance(600);
    EXPECT_EQ(r.followUps.size(), 3u);
}

// The alert goes out at 2 seconds with the newest fix, so the minute runs until 62. The fix at 3
// seconds, about 11 km further on, waits until then and counts as a move, since a position was
// already told.
TEST(LocationTracker, AnAlertThatCarriedAFixStartsTheMinuteAndNothingIsSentBeforeTheAlert) {
    TrackerRig r;
    r.tracker->begin();
    r.reportAt(1, at(10.0, 20.0, 30));
    r.reportAt(2, at(10.1, 20.0, 30));
    EXPECT_TRUE(r.followUps.empty()) << "armed but not fired: no follow-ups";
    r.tracker->alarmAlertSent(r.tracker->lastFix());
    r.reportAt(3, at(10.2, 20.0, 30));
    r.clock->advance(120);
    ASSERT_EQ(r.followUps.size(), 1u);
    EXPECT_EQ(r.followUps[0].first, 62);
    EXPECT_EQ(r.followUps[0].second.kind, Kind::moved);
}

// Joins the tracker to a real AlertResponse with a fake transport. The base constructor has run by
// then, so setting the follow-up callback again sends follow-ups through the alert, and the
// tracker is already begun when a test starts.
struct AlertWithLocation : TrackerRig {
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<AlertResponse> alert = std::make_shared<AlertResponse>(transport, nullptr, clock);
    AlertWithLocation() {
        alert->setLocation(tracker);
        alert->setEnabled(true);
        tracker->setOnFollowUp([this](const LocationTracker::FollowUp& f) { alert->sendFollowUp(f); });
        tracker->begin();
    }
    // Returns a reference into the transport's list of sent alerts, so read it before anything
    // else is sent: a growing list may move its elements.
    const AlertPayload& fire() {
        alert->fire(AlarmContext{TriggerID("power"), clock->now()});
        // Runs the work already due so that the alert is in the list before back() reads it; on an
        // empty list that call would be undefined.
        clock->runDue();
        return transport->sent.back().payload;
    }
};

TEST(LocationTracker, TheAlertsCarryThePositionAndItsMap) {
    const std::string map =
        "https://www.openstreetmap.org/?mlat=48.85837&mlon=2.29448#map=17/48.85837/2.29448";
    {
        AlertWithLocation r;
        r.network->set("CafeNet");
        r.provider->report(at(48.85837, 2.294481, 40));
        const AlertPayload& p = r.fire();
        EXPECT_EQ(p.body,
                  "The charger was unplugged. Near 48.8584, 2.2945 (within 40 m, 12:03) on Wi-Fi 'CafeNet'.");
        EXPECT_EQ(p.urgency, AlertUrgency::critical);
        EXPECT_EQ(p.clickURL, map);
        EXPECT_EQ(p.links, (std::vector<AlertLink>{{"Show on map", map}}));

        // The sleep notice uses the last-seen sentence, which leaves out the network name, but it
        // carries the same map link.
        r.alert->sendSleepNotice();
        EXPECT_EQ(
            r.transport->sent.back().payload.body,
            "The laptop went to sleep — the siren stopped. It sounds again when the lid is opened. Last seen "
            "near 48.8584, 2.2945 (within 40 m, 12:03).");
        EXPECT_EQ(r.transport->sent.back().payload.clickURL, map);
    }
    {
        AlertWithLocation r;
        const AlertPayload& p = r.fire();
        EXPECT_EQ(p.body, "The charger was unplugged. Location unavailable.") << "the alert never waits";
        EXPECT_TRUE(p.clickURL.empty());
        r.clock->advance(3);
        // The alert went without a position, so this first fix is sent at once, with high urgency
        // where the alert itself had critical.
        r.provider->report(at(48.85837, 2.294481, 40));
        ASSERT_EQ(r.transport->sent.size(), 2u);
        const AlertPayload& followUp = r.transport->sent[1].payload;
        EXPECT_EQ(followUp.body, "Brelt on Ada's laptop: near 48.8584, 2.2945 (within 40 m, 12:03).");
        EXPECT_EQ(followUp.urgency, AlertUrgency::high);
        EXPECT_EQ(followUp.clickURL, map);

        r.alert->setEnabled(false);
        // More than a minute passes and the new fix is kilometres away, so only the switched-off
        // alert can be what holds this follow-up back.
        r.clock->advance(120);
        r.provider->report(at(48.9, 2.3, 40));
        EXPECT_EQ(r.transport->sent.size(), 2u) << "no follow-up once alerts are switched off";
    }
    {
        AlertWithLocation r;
        // Switched off differs from having no fix: the alert then says nothing of location, not
        // even that it is unavailable.
        r.tracker->setEnabled(false);
        r.provider->report(at(48.85837, 2.294481, 40));
        const AlertPayload& p = r.fire();
        EXPECT_EQ(p.body, "The charger was unplugged.") << "switched off: no word of location";
        EXPECT_TRUE(p.links.empty());
    }
}

// The click address and the links travel as two separate headers. Several links are joined by
// semicolons into one Actions value, each as a view action with its label and address.
TEST(NtfyTransport, TheMapIsTheNotificationsClickAndAViewAction) {
    auto clock = std::make_shared<ManualClock>();
    auto http = std::make_shared<FakeHTTP>(clock);
    NtfyTransport ntfy("abc", http, "https://alerts.example", std::nullopt, clock);
    // The address holds a question mark, an equals sign and an ampersand, which must reach both
    // headers unchanged.
    AlertPayload payload{
        "Brelt",
        "moved",
        AlertUrgency::high,
        Timestamp(),
        {},
        "https://map.example/?a=1&b=2",
        {{"Show on map", "https://map.example/?a=1&b=2"}, {"Second", "https://two.example"}}};
    ntfy.send(payload, nullptr);
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_EQ(http->requests[0].headers.at("Click"), "https://map.example/?a=1&b=2");
    EXPECT_EQ(http->requests[0].headers.at("Actions"),
              "view, Show on map, https://map.example/?a=1&b=2; view, Second, https://two.example");
    ntfy.send(AlertPayload{"Brelt", "plain", AlertUrgency::high, Timestamp(), {}, {}, {}}, nullptr);
    // With no address and no links the headers are left out altogether, not sent empty.
    EXPECT_EQ(http->requests[1].headers.count("Click"), 0u);
    EXPECT_EQ(http->requests[1].headers.count("Actions"), 0u);
    // The answers: a send still waiting holds the client, which holds the clock that holds the send.
    clock->runDue();
}

} // namespace
