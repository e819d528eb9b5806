// SPDX-License-Identifier: GPL-3.0-or-later
#include "security/LidSleep.h"

#include <gtest/gtest.h>

using namespace brelt;

namespace {

// Checks the values and wording around holding off sleep when the lid closes: the labels of the
// offered hold times, the limits applied to a requested one, and the messages and equality of the
// helper's errors.
TEST(LidSleepSuppression, ChoicesLabelsAndClamp) {
    std::vector<std::string> labels;
    for (double choice : LidSleepSuppression::holdChoices) {
        labels.push_back(LidSleepSuppression::label(choice));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"30 seconds", "1 minute", "2 minutes", "5 minutes"}));
    // The fraction is dropped, not rounded, so 45.9 does not become 46.
    EXPECT_EQ(LidSleepSuppression::label(45.9), "45 seconds");
    EXPECT_EQ(LidSleepSuppression::maximumHold, 60);
    EXPECT_EQ(LidSleepSuppression::clampHold(10), 30);
    EXPECT_EQ(LidSleepSuppression::clampHold(45), 45);
    // Holds are kept between 30 and 300 seconds: 10 is raised, 45 passes unchanged and 600 is cut.
    EXPECT_EQ(LidSleepSuppression::clampHold(600), 300);
    // NaN fails every ordered comparison and could slip past both limits, so it has to end at the
    // shortest hold.
    EXPECT_EQ(LidSleepSuppression::clampHold(std::nan("")), 30);
}

TEST(LidHelperError, DescriptionsAndEquality) {
    EXPECT_EQ(LidHelperError::installFailed("disk full").description(),
              "The helper could not be installed: disk full");
    EXPECT_EQ(LidHelperError::registrationRefused().description(),
              "The system refused to register the helper.");
    EXPECT_EQ(LidHelperError::invalidRule().description(),
              "The permission rule failed validation and was not installed.");
    EXPECT_EQ(LidHelperError::notAuthorised().description(),
              "Not authorised \u2014 the administrator prompt was cancelled or refused.");
    EXPECT_EQ(LidHelperError::installFailed("a"), LidHelperError::installFailed("a"));
    // The detail text takes part in equality, so two failures of the same kind with different
    // causes differ.
    EXPECT_NE(LidHelperError::installFailed("a"), LidHelperError::installFailed("b"));
    EXPECT_NE(LidHelperError::invalidRule(), LidHelperError::notAuthorised());
    // With no helper error present, the description falls back to the system's own message for the
    // error code.
    const LidInstallError fileError{std::nullopt, std::make_error_code(std::errc::permission_denied)};
    EXPECT_EQ(fileError.description(), std::make_error_code(std::errc::permission_denied).message());
}

} // namespace
