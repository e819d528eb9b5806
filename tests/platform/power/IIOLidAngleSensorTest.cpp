// SPDX-License-Identifier: GPL-3.0-or-later
#include "power/IIOLidAngleSensor.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <numbers>

using namespace brelt;
using namespace brelt::testing;
namespace fs = std::filesystem;

namespace {

// A fake /sys/bus/iio/devices tree.
class IIOTree {
public:
    IIOTree()
        : root_(dir_.path().toStdString()) {}
    const fs::path& root() const { return root_; }

    // Adds a device folder with just its name file, ending in a newline as sysfs writes it. The
    // caller adds the other attributes to the returned path, which lets a test leave some out.
    fs::path device(const std::string& dirName, const std::string& name) {
        fs::path dir = root_ / dirName;
        fs::create_directories(dir);
        write(dir / "name", name + "\n");
        return dir;
    }
    // Replaces the whole content, and the stream closes on return, so the sensor's next read sees
    // the new value.
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::trunc);
        out << text;
    }

private:
    // Must stay above root_, which is built from its path. The folder is deleted along with this
    // object.
    QTemporaryDir dir_;
    fs::path root_;
};

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

TEST(IIOLidAngleSensor, FindsTheHingeDeviceAndConvertsRadians) {
    IIOTree tree;
    auto accel = tree.device("iio:device0", "accel_3d");
    // This device sorts first and has both files a hinge needs, so only the check of its name
    // keeps it from being chosen.
    IIOTree::write(accel / "in_angl0_raw", "999\n");
    IIOTree::write(accel / "in_angl_scale", "1\n");
    auto hinge = tree.device("iio:device1", "hinge");
    IIOTree::write(hinge / "in_angl0_raw", "1800\n");
    IIOTree::write(hinge / "in_angl_scale", "0.001\n");

    auto sensor = std::make_shared<IIOLidAngleSensor>(std::make_shared<ManualClock>(), tree.root());
    ASSERT_TRUE(sensor->isAvailable());
    EXPECT_EQ(sensor->device(), hinge);
    // 1800 counts times 0.001 is 1.8 radians, about 103.1 degrees. No offset file exists yet, and
    // its absence counts as zero.
    EXPECT_NEAR(*sensor->angle(), degrees(1.8), 1e-9);

    IIOTree::write(hinge / "in_angl_offset", "-200\n");
    // The offset is added before scaling: 1800 - 200 is 1600, times 0.001 is 1.6 radians, about
    // 91.7 degrees. The file appeared after the first read, so the offset has to be looked up
    // again later.
    EXPECT_NEAR(*sensor->angle(), degrees(1.6), 1e-9);
    IIOTree::write(hinge / "in_angl_offset", "junk\n");
    EXPECT_FALSE(sensor->angle()) << "an unparsable offset is a failed read";
}

TEST(IIOLidAngleSensor, AvailabilityNeedsAHingeWithRawAndScale) {
    struct Case {
        const char* name;
        std::function<void(IIOTree&)> build;
        bool available;
    };
    const Case cases[] = {
        {"no devices", [](IIOTree&) {}, false},
        {"only another sensor",
         [](IIOTree& t) {
             auto d = t.device("iio:device0", "als");
             IIOTree::write(d / "in_angl0_raw", "1");
             IIOTree::write(d / "in_angl_scale", "1");
         },
         false},
        {"hinge without raw",
         [](IIOTree& t) { IIOTree::write(t.device("iio:device0", "hinge") / "in_angl_scale", "1"); }, false},
        {"hinge without scale",
         [](IIOTree& t) { IIOTree::write(t.device("iio:device0", "hinge") / "in_angl0_raw", "1"); }, false},
        {"hinge complete",
         [](IIOTree& t) {
             auto d = t.device("iio:device3", "hinge");
             IIOTree::write(d / "in_angl0_raw", "1");
             IIOTree::write(d / "in_angl_scale", "1");
         },
         true},
    };
    for (const Case& c : cases) {
        IIOTree tree;
        c.build(tree);
        auto sensor = std::make_shared<IIOLidAngleSensor>(std::make_shared<ManualClock>(), tree.root());
        EXPECT_EQ(sensor->isAvailable(), c.available) << c.name;
        if (!c.available) {
            EXPECT_FALSE(sensor->angle()) << c.name;
        }
    }
    // Iterating a missing folder with std::filesystem throws unless an error code is passed, so a
    // machine without IIO has to end as unavailable and not in an exception.
    auto missingRoot =
        std::make_shared<IIOLidAngleSensor>(std::make_shared<ManualClock>(), "/nonexistent/iio");
    EXPECT_FALSE(missingRoot->isAvailable());
}

class IIOPolling : public ::testing::Test {
protected:
    void SetUp() override {
        hinge = tree.device("iio:device2", "hinge");
        // 1000 counts at a tenth of a degree each put the lid at 100 degrees.
        setRaw("1000");
        IIOTree::write(hinge / "in_angl_scale", "0.0017453292519943296\n"); // a tenth of a degree per count
        sensor = std::make_shared<IIOLidAngleSensor>(clock, tree.root());
    }
    void setRaw(const std::string& text) { IIOTree::write(hinge / "in_angl0_raw", text); }

    IIOTree tree;
    fs::path hinge;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<IIOLidAngleSensor> sensor;
    std::vector<std::optional<double>> readings;
    // Keeps empty readings as well, so the size of the list counts the polls and an empty entry
    // marks a failed one.
    IIOLidAngleSensor::OnReading record = [this](std::optional<double> r) { readings.push_back(r); };
};

TEST_F(IIOPolling, FirstReadingAtOnceThenEveryTenthOfASecond) {
    sensor->startReading(record);
    EXPECT_TRUE(readings.empty()) << "never inside startReading";
    // Runs what is already due without moving the time on, which delivers the first reading.
    clock->runDue();
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_NEAR(*readings[0], 100.0, 1e-9);
    clock->advance(0.099);
    EXPECT_EQ(readings.size(), 1u);
    clock->advance(0.001);
    EXPECT_EQ(readings.size(), 2u);
    clock->advance(1.0);
    // Two readings so far and ten more in this second. The one advance has to run polls that are
    // only scheduled while it is under way.
    EXPECT_EQ(readings.size(), 12u);
}

TEST_F(IIOPolling, ReopensOnTheTwentiethFailureAndAGoodReadResetsTheCount) {
    sensor->startReading(record);
    clock->runDue();
    // The device moves to another number, as after a driver reload; the old folder holds garbage.
    setRaw("garbage");
    auto moved = tree.device("iio:device7", "hinge");
    IIOTree::write(moved / "in_angl0_raw", "500");
    IIOTree::write(moved / "in_angl_scale", "0.0017453292519943296");

    clock->advance(0.1 * 18); // failures 1..18
    setRaw("1000");
    clock->advance(0.1); // a good read: the count starts again
    setRaw("garbage");
    clock->advance(0.1 * 19); // failures 1..19: not yet reopened
    EXPECT_EQ(sensor->device(), hinge);
    clock->advance(0.1); // the 20th: reopened, and this read still reports nothing
    EXPECT_FALSE(readings.back());
    clock->advance(0.1);
    // Sorted discovery still prefers the old folder while it is a complete hinge device, so remove it.
    EXPECT_EQ(sensor->device(), hinge);
    fs::remove_all(hinge);
    // One failure has already followed the last reopening, so twenty more are sure to reach the
    // next.
    clock->advance(0.1 * 20);
    EXPECT_EQ(sensor->device(), moved);
    clock->advance(0.1);
    ASSERT_TRUE(readings.back());
    // 500 counts at a tenth of a degree, a value only the moved device can give.
    EXPECT_NEAR(*readings.back(), 50.0, 1e-9);
}

TEST_F(IIOPolling, VanishedDeviceReportsNothingAndIsFoundAgain) {
    sensor->startReading(record);
    clock->runDue();
    // Without its raw file the folder is no longer a complete hinge device, so the reopening after
    // twenty failures finds nothing.
    fs::remove(hinge / "in_angl0_raw");
    clock->advance(0.1 * 20);
    EXPECT_FALSE(sensor->isAvailable());
    EXPECT_FALSE(readings.back());
    const std::size_t before = readings.size();
    clock->advance(0.1 * 5);
    EXPECT_EQ(readings.size(), before + 5) << "keeps polling without a device";
    setRaw("1000");
    // Five polls without a device plus these fifteen make the twenty that lead to the next
    // reopening.
    clock->advance(0.1 * 15); // the next reopen finds it again
    EXPECT_TRUE(sensor->isAvailable());
    // The poll that reopens still reports nothing, so the first good value comes one poll later.
    clock->advance(0.1);
    EXPECT_TRUE(readings.back());
}

TEST_F(IIOPolling, SecondStartKeepsOnlyTheSecondCallbackAndStopEndsTheLoop) {
    int first = 0;
    sensor->startReading([&](std::optional<double>) { ++first; });
    sensor->startReading(record);
    clock->advance(0.35);
    EXPECT_EQ(first, 0);
    // Polls at 0, 0.1, 0.2 and 0.3 seconds. The first callback was replaced before the clock
    // moved, so it saw none of them.
    EXPECT_EQ(readings.size(), 4u);
    sensor->stopReading();
    clock->advance(1);
    EXPECT_EQ(readings.size(), 4u);
    // Stopping must also take the scheduled poll off the clock, not just ignore it when it runs.
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(IIOPolling, StopFromInsideTheCallbackEndsTheLoop) {
    sensor->startReading([&](std::optional<double> r) {
        readings.push_back(r);
        // The sensor is still inside its own poll here, so it must notice the stop once the
        // callback returns. A loop that scheduled its next poll regardless would deliver eleven
        // readings in this second.
        sensor->stopReading();
    });
    clock->advance(1);
    EXPECT_EQ(readings.size(), 1u);
}

} // namespace
