// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/JsonFilePreferences.h"
#include "settings/Limits.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;
namespace fs = std::filesystem;

namespace {

// Exercises the JSON-backed settings on a real file in a temporary folder, then the default path
// and the motion sensitivity scale. Setters go through prefs and are checked both by its getters
// and by parsing the file; hand edits take the other way, written to disk and read through the
// same prefs object. That works only because the getters follow the file's present contents, not
// values remembered from construction. The file does not exist until a test writes it.
std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folder first, because opening an ofstream does not. Opening truncates the old
// text, and the temporary stream closes at the end of the statement, so the new text can be read
// by the next line.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class PreferencesTest : public ::testing::Test {
protected:
    // Members initialise in the order declared: file is built from folder and prefs from file.
    // Reordering them would use a member before it exists.
    TempFolder folder;
    fs::path file = folder.path() / "brelt" / "preferences.json";
    JsonFilePreferences prefs{file};
};

TEST_F(PreferencesTest, DefaultsWithNothingStoredAndNothingWrittenByReading) {
    EXPECT_EQ(prefs.graceSeconds(), 0);
    EXPECT_EQ(prefs.lidHoldSeconds(), 60);
    EXPECT_EQ(prefs.motionThreshold(), 0.005);
    // Asking with both fallbacks shows that an unset flag returns the caller's value; a built-in
    // default would fail one of the two.
    for (const char* id : {"siren", "screen-lock", "power", "snapshot", "lid", "motion", "alert"}) {
        EXPECT_TRUE(prefs.isEnabled(id, true));
        EXPECT_FALSE(prefs.isEnabled(id, false));
    }
    EXPECT_TRUE(prefs.isEnabled("siren")) << "the shorthand defaults to true";
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PreferencesTest, ValuesAreClampedOnWriteAndOnRead) {
    struct Case {
        const char* key;
        std::function<void(double)> write;
        std::function<double()> read;
        double written;
        // The value expected from the getter and also in the JSON text.
        double stored;
    };
    auto grace = [&](double v) { prefs.setGraceSeconds(v); };
    auto hold = [&](double v) { prefs.setLidHoldSeconds(v); };
    auto threshold = [&](double v) { prefs.setMotionThreshold(v); };
    auto readGrace = [&] { return prefs.graceSeconds(); };
    auto readHold = [&] { return prefs.lidHoldSeconds(); };
    auto readThreshold = [&] { return prefs.motionThreshold(); };
    // The bounds are 0 to 60 for the grace, 30 to 300 for the lid hold and 0.001 to 0.05 for the
    // threshold, so writing 90 as grace stores 60. NaN compares false with both bounds and would
    // slip through a plain clamp; it must become 0, which JSON can also hold as a number.
    const Case cases[] = {
        {"graceSeconds", grace, readGrace, 90, 60},
        {"graceSeconds", grace, readGrace, -5, 0},
        {"graceSeconds", grace, readGrace, 12.5, 12.5},
        {"graceSeconds", grace, readGrace, std::nan(""), 0},
        {"lidHoldSeconds", hold, readHold, 10, 30},
        {"lidHoldSeconds", hold, readHold, 1000, 300},
        {"lidHoldSeconds", hold, readHold, 120, 120},
        {"motionThreshold", threshold, readThreshold, 0.2, 0.05},
        {"motionThreshold", threshold, readThreshold, 0, 0.001},
    };
    for (const Case& c : cases) {
        c.write(c.written);
        EXPECT_EQ(c.read(), c.stored) << c.key << " " << c.written;
        // Parses the file itself, because the getter clamps too and would hide an unclamped value
        // on disk.
        const auto json = nlohmann::json::parse(slurp(file));
        EXPECT_EQ(json.at(c.key).get<double>(), c.stored) << c.key << " " << c.written;
    }

    struct HandEdit {
        const char* text;
        std::function<double()> read;
        double expected;
    };
    // A number out of range goes to the nearest bound, while a value of the wrong type gives the
    // default: a lid hold of 5 reads as 30, but null reads as 60. A boolean is a wrong type too,
    // so true reads as 0 and not as 1.
    const HandEdit edits[] = {
        {R"({"graceSeconds": 75})", readGrace, 60},
        {R"({"graceSeconds": -1})", readGrace, 0},
        {R"({"graceSeconds": "10"})", readGrace, 0},
        {R"({"graceSeconds": true})", readGrace, 0},
        {R"({"lidHoldSeconds": 5})", readHold, 30},
        {R"({"lidHoldSeconds": null})", readHold, 60},
        {R"({"motionThreshold": 1})", readThreshold, 0.05},
        {R"({"motionThreshold": 0.0001})", readThreshold, 0.001},
    };
    for (const HandEdit& e : edits) {
        put(file, e.text);
        EXPECT_EQ(e.read(), e.expected) << e.text;
    }
}

TEST_F(PreferencesTest, EnableFlagsKeepOtherKeysAndIgnoreTheWrongType) {
    // Three separate writes to one file: each must carry over the keys already there, or the grace
    // of 10 would be gone at the end.
    prefs.setGraceSeconds(10);
    prefs.setEnabled(false, "siren");
    prefs.setEnabled(true, "motion");
    EXPECT_FALSE(prefs.isEnabled("siren", true));
    EXPECT_TRUE(prefs.isEnabled("motion", false));
    EXPECT_EQ(prefs.graceSeconds(), 10);

    // Numbers count as flags, non-zero being true, whereas a string is ignored and the fallback
    // returned. For the two numbers the fallback is the opposite of the expected answer, so it
    // cannot pass by accident.
    put(file, R"({"enabled.siren": "no", "enabled.lid": 1, "enabled.alert": 0})");
    EXPECT_TRUE(prefs.isEnabled("siren", true));
    EXPECT_FALSE(prefs.isEnabled("siren", false));
    EXPECT_TRUE(prefs.isEnabled("lid", false));
    EXPECT_FALSE(prefs.isEnabled("alert", true));
}

TEST_F(PreferencesTest, CorruptFileReadsAsEmptyAndIsKeptAsideBeforeTheNextWrite) {
    // The text breaks off inside "false". The intact graceSeconds before the break is not salvaged
    // either: the getter gives 0, not 30.
    const std::string broken = R"({"graceSeconds": 30, "enabled.siren": fal)";
    put(file, broken);
    EXPECT_EQ(prefs.graceSeconds(), 0);
    EXPECT_TRUE(prefs.isEnabled("siren", true));
    EXPECT_EQ(slurp(file), broken) << "reading never touches the file";

    // The first write after the damage moves the broken text aside and starts a new file, from
    // which the flag can be read back.
    prefs.setEnabled(true, "power");
    EXPECT_TRUE(prefs.isEnabled("power", false));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        // Matched by prefix, since the rest of the name differs from one kept file to the next.
        if (entry.path().filename().string().starts_with("preferences.json.corrupt-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), broken);

    put(file, "[1, 2, 3]"); // valid JSON but not settings
    // An array parses without error, so the top-level type has to be checked as well for the old
    // text to be set aside.
    prefs.setGraceSeconds(5);
    EXPECT_EQ(prefs.graceSeconds(), 5);
    std::size_t corrupt = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        corrupt += entry.path().filename().string().starts_with("preferences.json.corrupt-") ? 1 : 0;
    }
    EXPECT_EQ(corrupt, 2u) << "a second corrupt file does not overwrite the first";
}

TEST_F(PreferencesTest, UnwritableFolderLosesTheWriteAndKeepsTheFile) {
    if (::geteuid() == 0) {
        // Root ignores folder permissions; a path under a regular file can never be created.
        put(folder.path() / "blocker", "not a folder");
        JsonFilePreferences blocked(folder.path() / "blocker" / "brelt" / "preferences.json");
        blocked.setGraceSeconds(10);
        EXPECT_TRUE(blocked.lastWriteError());
        // The lost value is not served from memory: nothing reached the disk, so the default comes
        // back.
        EXPECT_EQ(blocked.graceSeconds(), 0);
        return;
    }
    prefs.setGraceSeconds(10);
    // The first write has made the folder and the file. Without the write permission no entry can
    // be created or renamed in the folder, while the file stays readable and is itself still
    // writable. The write therefore fails only if it goes through a new entry, and the old 10
    // survives whole.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    prefs.setGraceSeconds(20);
    EXPECT_TRUE(prefs.lastWriteError());
    EXPECT_EQ(prefs.graceSeconds(), 10);
}

TEST_F(PreferencesTest, WritesLeaveNoTemporaryFiles) {
    prefs.setGraceSeconds(3);
    prefs.setLidHoldSeconds(45);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // The mask keeps all permission bits and the comparison is exact, so any access for group or
    // others fails the test.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PreferencesPath, FollowsXdgConfigHomeThenHome) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // The values are copied because setenv and unsetenv may invalidate what getenv returned.
    // Afterwards the old pointers only tell whether a variable was set.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_EQ(JsonFilePreferences::defaultPath(), fs::path("/x/config/brelt/preferences.json"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/owner", 1);
    EXPECT_EQ(JsonFilePreferences::defaultPath(), fs::path("/home/owner/.config/brelt/preferences.json"));
    // Puts the process environment back for later tests, unsetting a variable that was absent
    // instead of leaving it empty. The checks above use EXPECT, which carries on after a failure,
    // so this is still reached.
    oldConfig ? ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

TEST(MotionSensitivity, LogarithmicScaleBothWays) {
    struct Case {
        double sensitivity;
        double threshold;
    };
    // More sensitivity means a lower threshold: 0 gives 0.05 and 1 gives 0.001. Inputs outside 0
    // to 1 are clamped, so -1 acts as 0 and 2 as 1.
    const Case forward[] = {{0, 0.05000000000000001}, {-1, 0.05000000000000001}, {2, 0.001}, {1, 0.001}};
    for (const Case& c : forward) {
        EXPECT_NEAR(MotionSensitivity::threshold(c.sensitivity), c.threshold, 1e-15) << c.sensitivity;
    }
    EXPECT_EQ(MotionSensitivity::threshold(0), 0.05000000000000001);
    const Case backward[] = {{1, 0.001}, {1, 0.0001}, {0, 0.05}, {0, 0.5}};
    for (const Case& c : backward) {
        EXPECT_EQ(MotionSensitivity::sensitivity(c.threshold), c.sensitivity) << c.threshold;
    }
    // The threshold is 0.05 divided by 50 to the power of the sensitivity, so the inverse for
    // 0.005 is ln 10 / ln 50, about 2.3026 / 3.9120 = 0.5886.
    EXPECT_DOUBLE_EQ(MotionSensitivity::sensitivity(0.005), 0.5885919100677789);
    for (double s : {0.1, 0.25, 0.5, 0.9}) {
        EXPECT_NEAR(MotionSensitivity::sensitivity(MotionSensitivity::threshold(s)), s, 1e-12);
    }
}

} // namespace

namespace {

TEST_F(PreferencesTest, TheUsbDeviceChoiceRoundTripsAndBadFormsReadAsNone) {
    EXPECT_EQ(prefs.usbDevice(), std::nullopt);
    // The two ways to identify a device: the first choice has a serial and an empty port, the
    // second a port and an empty serial.
    const UsbDeviceChoice key{"0951", "1666", "E0D55EA5740BF3A0", "", "DataTraveler 3.0", "Kingston"};
    const UsbDeviceChoice dongle{"046d", "c52b", "", "3-1.2", "USB Receiver", ""};
    prefs.setGraceSeconds(10);
    for (const auto& choice : {key, dongle}) {
        prefs.setUsbDevice(choice);
        EXPECT_EQ(prefs.usbDevice(), choice);
    }
    prefs.setUsbDevice(std::nullopt);
    EXPECT_EQ(prefs.usbDevice(), std::nullopt);
    EXPECT_EQ(prefs.graceSeconds(), 10) << "the other settings stay";

    // In turn: not an object, a numeric vendor, neither serial nor port, a port that is no port
    // path, and a name that is not a string. One bad field voids the whole choice, even the name,
    // which does not identify the device.
    const char* bad[] = {
        R"("usbDevice": "0951:1666")",
        R"("usbDevice": {"vendor": 2385, "product": "1666", "serial": "x"})",
        R"("usbDevice": {"vendor": "0951", "product": "1666"})",
        R"("usbDevice": {"vendor": "0951", "product": "1666", "port": "1-2/../../x"})",
        R"("usbDevice": {"vendor": "0951", "product": "1666", "serial": "x", "name": ["a"]})",
    };
    for (const char* entry : bad) {
        // The surrounding JSON stays valid, so a bad device entry must not make the rest of the
        // file unreadable.
        put(file, std::string("{\"graceSeconds\": 10, ") + entry + "}");
        EXPECT_EQ(prefs.usbDevice(), std::nullopt) << entry;
        EXPECT_EQ(prefs.graceSeconds(), 10) << entry;
    }
}

} // namespace
