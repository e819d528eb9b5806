// SPDX-License-Identifier: GPL-3.0-or-later
// The laptop's location: looked up only while armed, told in the alarm's alert, in follow-ups while it sounds
// and in the went-silent message, and its switch and note in the panel.
#include "AlertFakes.h"
#include "ModelRig.h"

#include <gtest/gtest.h>

namespace brelt::testing {
namespace {

// A rig with alerts switched on, a topic set and each HTTP request answered by the fake ntfy.
// Tests adjust the other fakes first and then call start(). The responder captures this, so a
// copied or moved rig would still answer through the first one's ntfy.
struct LocationRig : ModelRig {
    FakeNtfyScheduler ntfy;
    LocationRig() {
        preferences->enabled["alert"] = true;
        topics->topic = "t0pic";
        http->responder = [this](const HTTPRequest& r) { return ntfy.answer(r); };
    }
    // The texts of the messages published at once (not scheduled), in order.
    std::vector<std::string> published() const {
        std::vector<std::string> out;
        // An In header asks ntfy to deliver later, so such requests are scheduled messages and are
        // left out, as is any URL containing "brelt-". What remains is what the phone would show
        // right away.
        for (const auto& r : http->requests) {
            if (r.method == "POST" && r.headers.count("In") == 0 && r.body &&
                r.url.find("/t0pic") != std::string::npos && r.url.find("brelt-") == std::string::npos) {
                out.emplace_back(r.body->begin(), r.body->end());
            }
        }
        return out;
    }
    // Searches from the newest request back and returns the whole request, so that headers can be
    // checked too. The reference points into the rig's request list: copy it if more requests may
    // follow. With nothing published it throws, which GoogleTest reports as a failure.
    const HTTPRequest& lastPublished() const {
        for (auto it = http->requests.rbegin(); it != http->requests.rend(); ++it) {
            if (it->method == "POST" && it->headers.count("In") == 0 &&
                it->url.find("brelt-") == std::string::npos) {
                return *it;
            }
        }
        throw std::logic_error("nothing published");
    }
};

// The coordinates have more digits than the messages show, so rounding is tested as well:
// 48.85837, 2.294481 is told as 48.8584, 2.2945, while the map link keeps five decimals.
LocationFix eiffel(Timestamp when) {
    return LocationFix{48.85837, 2.294481, 40, when};
}

TEST(ModelLocation, LookedUpWhileArmedToldInTheAlertAndFollowUpsAndForgottenOnDisarm) {
    LocationRig rig;
    AppModel& m = rig.start();
    EXPECT_TRUE(m.location().isEnabled()) << "on by default";
    EXPECT_FALSE(rig.location->running) << "nothing is read while disarmed";
    rig.wifi->name = "CafeNet";
    rig.armOrFail();
    EXPECT_TRUE(rig.location->running);
    rig.location->report(eiffel(rig.clock->now()));
    // Moves no time, only lets the work due now run, so that the reported position reaches the
    // scheduled message before it is read.
    rig.clock->advance(0);

    // The went-silent message carries where the laptop was last seen.
    ASSERT_EQ(rig.ntfy.count("brelt-silent"), 1U);
    EXPECT_NE(rig.ntfy.scheduled.front().text.find(" Last seen near 48.8584, 2.2945 (within 40 m, "),
              std::string::npos)
        << rig.ntfy.scheduled.front().text;

    rig.unplug();
    rig.clock->advance(0);
    const auto alert = rig.lastPublished();
    const std::string text(alert.body->begin(), alert.body->end());
    // Start and end are compared separately because the time of the fix stands between them.
    EXPECT_TRUE(text.starts_with("The charger was unplugged. Near 48.8584, 2.2945 (within 40 m, ")) << text;
    EXPECT_TRUE(text.ends_with(") on Wi-Fi 'CafeNet'.")) << text;
    EXPECT_EQ(alert.headers.at("Click"),
              "https://www.openstreetmap.org/?mlat=48.85837&mlon=2.29448#map=17/48.85837/2.29448");
    EXPECT_EQ(alert.headers.at("Actions"),
              "view, Show on map, https://www.openstreetmap.org/?mlat=48.85837&mlon=2.29448#map=17/48.85837/"
              "2.29448");

    // Carried away: one follow-up a minute at most, with where it is now.
    const auto before = rig.published().size();
    // The new position comes 20 seconds after the alert and is held back. Another 40 seconds
    // complete the minute, and exactly one follow-up goes out.
    rig.clock->advance(20);
    rig.location->report(LocationFix{48.8700, 2.3000, 30, rig.clock->now()});
    rig.clock->advance(0);
    EXPECT_EQ(rig.published().size(), before) << "within the minute of the alert";
    rig.clock->advance(40);
    ASSERT_EQ(rig.published().size(), before + 1);
    EXPECT_TRUE(rig.published().back().starts_with(
        "Brelt on this laptop: moved — now near 48.8700, 2.3000 (within 30 m, "))
        << rig.published().back();
    EXPECT_EQ(rig.lastPublished().headers.at("Priority"), "4");

    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    EXPECT_FALSE(rig.location->running);
    EXPECT_FALSE(rig.wifi->running);
    // The fake can still report after the model has stopped it. Two minutes are enough for any
    // held-back follow-up to come due, so an unchanged count shows that disarming dropped it.
    rig.location->report(LocationFix{40, 3, 30, rig.clock->now()});
    rig.clock->advance(120);
    EXPECT_EQ(rig.published().size(), before + 1) << "nothing after disarming";
}

TEST(ModelLocation, TheSwitchIsTheOwnersAndTheNoteSaysWhyThereWasNoPosition) {
    LocationRig rig;
    AppModel& m = rig.start();
    int told = 0;
    auto subscription = m.location().subscribe([&] { ++told; });

    m.location().setEnabled(false);
    EXPECT_FALSE(m.location().isEnabled());
    EXPECT_EQ(rig.preferences->enabled.at("includeLocation"), false);
    EXPECT_GT(told, 0);
    rig.armOrFail();
    EXPECT_FALSE(rig.location->running) << "switched off";
    // The armed model ignores the request, so the switch stays off for the alarm that follows.
    m.location().setEnabled(true);
    EXPECT_FALSE(m.location().isEnabled()) << "locked while armed";
    rig.unplug();
    rig.clock->advance(0);
    EXPECT_EQ(rig.published().at(0), "The charger was unplugged.") << "no word of location when off";
    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());

    m.location().setEnabled(true);
    // The first half left the charger unplugged. It has to be back, and the change handled, before
    // the charger can be armed on and pulled again.
    rig.power->notify(true);
    rig.clock->runDue();
    rig.armOrFail();
    // The same refusal twice must leave a single journal line. The reason goes to the panel's note
    // and the journal; the alert on the phone only says that the location is unavailable.
    rig.location->refuse("the location service refused Brelt");
    rig.location->refuse("the location service refused Brelt");
    EXPECT_EQ(m.location().note(),
              "Location unavailable at the last arming: the location service refused Brelt.");
    EXPECT_EQ(std::count(rig.journal->lines.begin(), rig.journal->lines.end(),
                         "location: Location unavailable: the location service refused Brelt"),
              1)
        << "journaled once";
    rig.unplug();
    rig.clock->advance(0);
    EXPECT_EQ(rig.published().back(), "The charger was unplugged. Location unavailable.");
    m.setPasscodeEntry("1234");
    ASSERT_TRUE(m.disarm());
    EXPECT_TRUE(m.location().note().has_value()) << "still said after disarming";
}

} // namespace
} // namespace brelt::testing
