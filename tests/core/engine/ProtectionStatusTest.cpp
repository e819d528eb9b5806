// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ProtectionStatus.h"

#include "Fakes.h"

#include <gtest/gtest.h>

using namespace brelt;
using namespace brelt::testing;

namespace {

// Checks how a list of triggers becomes one of three statuses, with a warning text unless the
// machine is protected. A small builder makes fakes with the three answers that matter: switched
// on, able to fire, available. A table then runs lists through the constructor and compares kind
// and text, and two further tests look at the blocked set and at where the search stops.
std::shared_ptr<FakeTrigger> trigger(const char* id, bool enabled, bool fireable, bool available = true) {
    auto t = std::make_shared<FakeTrigger>(id);
    t->enabled = enabled;
    t->fireable = fireable;
    t->available = available;
    return t;
}

const std::string nothingEnabledText =
    "Nothing is watching. Turn on a trigger in Settings, or this will not catch a theft.";
const std::string noHintText = "Nothing can fire right now. Switch on another trigger in Settings.";

TEST(ProtectionStatus, CasesAndTexts) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Trigger>> triggers;
        ProtectionStatus::Kind kind;
        std::optional<std::string> warning;
    };
    // A trigger counts only if it is both enabled and available, so a lid that is on but
    // unavailable still gives `nothingEnabled`. Hints are built from the active triggers that
    // cannot fire: with power blocked and the lid off, only the charger is mentioned. The charger
    // comes before the lid whatever the list order, and one trigger that can fire removes the
    // warning altogether.
    const Case cases[] = {
        {"empty list", {}, ProtectionStatus::Kind::nothingEnabled, nothingEnabledText},
        {"all off or unavailable",
         {trigger("power", false, true), trigger("lid", true, true, false)},
         ProtectionStatus::Kind::nothingEnabled,
         nothingEnabledText},
        {"on battery, lid low",
         {trigger("power", true, false), trigger("lid", true, false)},
         ProtectionStatus::Kind::nothingCanFireNow,
         "Plug the charger in and open the lid further to arm, or switch on another trigger in Settings."},
        {"hint order ignores list order",
         {trigger("lid", true, false), trigger("power", true, false)},
         ProtectionStatus::Kind::nothingCanFireNow,
         "Plug the charger in and open the lid further to arm, or switch on another trigger in Settings."},
        {"power alone",
         {trigger("power", true, false), trigger("lid", false, false)},
         ProtectionStatus::Kind::nothingCanFireNow,
         "Plug the charger in to arm, or switch on another trigger in Settings."},
        {"lid unreadable",
         {trigger("lid", true, false)},
         ProtectionStatus::Kind::nothingCanFireNow,
         "Open the lid further to arm, or switch on another trigger in Settings."},
        {"motion can always fire",
         {trigger("power", true, false), trigger("motion", true, true)},
         ProtectionStatus::Kind::protectedNow,
         std::nullopt},
        {"only ids without a hint",
         {trigger("motion", true, false)},
         ProtectionStatus::Kind::nothingCanFireNow,
         noHintText},
    };
    for (const Case& c : cases) {
        ProtectionStatus status(c.triggers);
        EXPECT_EQ(status.kind(), c.kind) << c.name;
        // Texts are compared word for word, so a change in wording has to be made here as well.
        EXPECT_EQ(status.warning(), c.warning) << c.name;
    }
}

TEST(ProtectionStatus, BlockedSetHoldsEveryActiveTriggerAndComparesAsASet) {
    ProtectionStatus status(
        {trigger("power", true, false), trigger("lid", true, false), trigger("motion", false, true)});
    // The ids are given in the opposite order to the triggers, which must not matter. Motion is
    // missing from the set because it is switched off, even though it could fire.
    EXPECT_EQ(status, ProtectionStatus::nothingCanFireNow({TriggerID("lid"), TriggerID("power")}));
    // Two statuses of the same kind still differ when their blocked sets do.
    EXPECT_NE(status, ProtectionStatus::nothingCanFireNow({TriggerID("lid")}));
    EXPECT_NE(ProtectionStatus::protectedNow(), ProtectionStatus::nothingEnabled());
}

TEST(ProtectionStatus, StopsAtTheFirstTriggerThatCanFire) {
    // Both fakes write to one log, so it shows how far down the list the status went.
    auto log = std::make_shared<CallLog>();
    auto first = std::make_shared<FakeTrigger>("power", log);
    auto second = std::make_shared<FakeTrigger>("lid", log);
    ProtectionStatus status({first, second});
    EXPECT_EQ(status.kind(), ProtectionStatus::Kind::protectedNow);
    for (const auto& call : log->calls) {
        // Only this question is ruled out. Asking the lid whether it is available or enabled
        // remains allowed, but once power can fire, the lid's ability to do so cannot change the
        // result.
        EXPECT_NE(call, "lid.canFireNow");
    }
}

} // namespace
