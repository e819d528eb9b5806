// SPDX-License-Identifier: GPL-3.0-or-later
#include "evidence/EvidenceStore.h"
#include "evidence/SnapshotResponse.h"

#include "ManualClock.h"
#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Tests how evidence photographs are taken and kept: FileEvidenceStore against real temporary
// folders, and SnapshotResponse against a fake camera, a recording store and a manual clock. The
// store tests build items from exact UTC times, since the file name comes from the time and the
// trigger and decides which file is newest or replaced. The snapshot tests fire the response,
// advance the clock by hand and then read what reached the store, so no test waits in real time.
Timestamp utc(int year, int month, int day, int h, int m, int s, int ms) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

// Five bytes framed by the JPEG start and end markers, with n in the middle so that a test can
// tell which picture it got back. Only the low eight bits of n survive, so values must stay below
// 256 to remain distinct.
Bytes jpeg(int n) {
    return Bytes{0xFF, 0xD8, static_cast<std::uint8_t>(n), 0xFF, 0xD9};
}

TEST(EvidenceStore, NamesCarryTheUtcTimeWithMillisecondsAndTheTrigger) {
    EXPECT_EQ(FileEvidenceStore::fileName({{}, utc(2025, 1, 31, 22, 5, 9, 123), "motion"}),
              "2025-01-31T22-05-09.123-motion.jpg");

    const char* oldTz = std::getenv("TZ");
    // Copied into a string because the later setenv calls may invalidate the pointer that getenv
    // returned.
    const std::string saved = oldTz ? oldTz : "";
    // The zones lie on both sides of UTC. At this instant it is already 1 January 2025 in
    // Kiritimati, fourteen hours ahead, so a name built from local time would carry another year.
    for (const char* zone : {"Pacific/Kiritimati", "America/Los_Angeles", "UTC"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(FileEvidenceStore::fileName({{}, utc(2024, 12, 31, 23, 59, 59, 999), "power"}),
                  "2024-12-31T23-59-59.999-power.jpg")
            << zone;
    }
    // An unset variable is removed again rather than set to empty text, and tzset makes the C
    // library take up the restored zone for the tests that follow.
    oldTz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(EvidenceStore, KeepsTheNewestAndLeavesOtherFilesAlone) {
    TempFolder folder;
    FileEvidenceStore store(folder.path() / "Evidence", 40);
    const fs::path dir = store.directoryURL();
    ASSERT_TRUE(fs::is_directory(dir)) << "created at construction";
    // Neither extension is exactly .jpg, so these two files must be left out of the count of 40
    // and out of the pruning.
    std::ofstream(dir / "photo.JPG") << "x";
    std::ofstream(dir / "photo.jpeg") << "x";
    const Timestamp t0 = utc(2025, 3, 1, 12, 0, 0, 0);
    // Fills the store exactly to its limit, one second apart, so nothing is pruned yet and the
    // picture from t0 is the next to go.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(store.save({jpeg(i), t0 + std::chrono::seconds(i), "lid"}));
    }
    const std::string oldest = FileEvidenceStore::fileName({{}, t0, "lid"});
    EXPECT_EQ(store.allItems().size(), 40u);
    // The list runs from newest to oldest, so the oldest is at the back.
    EXPECT_EQ(store.allItems().back().filename(), oldest);

    // The 41st picture pushes out the one from t0, while the one from t0 + 1s has to survive.
    const auto written = store.save({jpeg(40), t0 + 40s, "lid"});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / FileEvidenceStore::fileName({{}, t0 + 40s, "lid"}));
    const auto items = store.allItems();
    EXPECT_EQ(items.size(), 40u);
    EXPECT_EQ(items.front(), *written);
    EXPECT_FALSE(fs::exists(dir / oldest)) << "exactly the oldest went";
    EXPECT_TRUE(fs::exists(dir / FileEvidenceStore::fileName({{}, t0 + 1s, "lid"})));
    EXPECT_TRUE(fs::exists(dir / "photo.JPG"));
    EXPECT_TRUE(fs::exists(dir / "photo.jpeg"));
    // The mask drops the file type, and comparing for equality rather than testing single bits
    // proves that group and others get no access.
    EXPECT_EQ(fs::status(*written).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(EvidenceStore, KeepingAtLeastOneAndTheSameNameReplaces) {
    TempFolder folder;
    // A limit of 0 is raised to 1; otherwise each picture would be pruned as soon as it was saved.
    FileEvidenceStore store(folder.path() / "Evidence", 0);
    EXPECT_EQ(store.keepingMostRecent(), 1);
    const Timestamp t = utc(2025, 5, 5, 5, 5, 5, 5);
    store.save({jpeg(1), t, "power"});
    // The same millisecond and trigger give the same file name, so this save replaces the first
    // picture instead of adding one.
    store.save({jpeg(2), t, "power"});
    EXPECT_EQ(store.recentJPEGs(5), std::vector<Bytes>{jpeg(2)});
    // One millisecond later is a new name, so here the older picture leaves through pruning and
    // not through replacement.
    store.save({jpeg(3), t + 1ms, "power"});
    EXPECT_EQ(store.recentJPEGs(5), std::vector<Bytes>{jpeg(3)});
}

TEST(EvidenceStore, RecentJPEGsLimitsAndSkipsWhatCannotBeRead) {
    TempFolder folder;
    FileEvidenceStore store(folder.path() / "Evidence", 40);
    const Timestamp t = utc(2025, 6, 1, 0, 0, 0, 0);
    store.save({jpeg(1), t, "motion"});
    store.save({jpeg(2), t + 1s, "motion"});
    store.save({jpeg(3), t + 2s, "motion"});
    EXPECT_TRUE(store.recentJPEGs(0).empty());
    EXPECT_EQ(store.recentJPEGs(5), (std::vector<Bytes>{jpeg(3), jpeg(2), jpeg(1)}));
    EXPECT_EQ(store.recentJPEGs(2), (std::vector<Bytes>{jpeg(3), jpeg(2)}));
    // Something in the way that cannot be read as a file: skipped, not replaced by an older photograph.
    fs::create_directory(store.directoryURL() / FileEvidenceStore::fileName({{}, t + 3s, "motion"}));
    // The limit applies before reading: the newest two entries are the folder at t + 3s and
    // jpeg(3), and only the latter can be read, so one picture comes back although jpeg(2) exists.
    EXPECT_EQ(store.recentJPEGs(2), (std::vector<Bytes>{jpeg(3)}));
}

TEST(EvidenceStore, AFailedWriteReturnsNothingAndLosesNothing) {
    TempFolder folder;
    // The store is filled to its limit of two, so a third save would have to prune. Pruning before
    // the write had succeeded would cost jpeg(1) when that write fails.
    FileEvidenceStore store(folder.path() / "Evidence", 2);
    const Timestamp t = utc(2025, 7, 1, 0, 0, 0, 0);
    ASSERT_TRUE(store.save({jpeg(1), t, "lid"}));
    ASSERT_TRUE(store.save({jpeg(2), t + 1s, "lid"}));
    if (::geteuid() == 0) {
        // Root writes anywhere; a folder standing where the file must go makes the write fail all the same.
        fs::create_directory(store.directoryURL() / FileEvidenceStore::fileName({{}, t + 2s, "lid"}));
    } else {
        // Without write permission no entry can be created or removed, while read and execute
        // still let the later check list and open the pictures.
        fs::permissions(store.directoryURL(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(store.save({jpeg(3), t + 2s, "lid"}));
    if (::geteuid() == 0) {
        fs::remove(store.directoryURL() / FileEvidenceStore::fileName({{}, t + 2s, "lid"}));
    }
    EXPECT_EQ(store.recentJPEGs(5), (std::vector<Bytes>{jpeg(2), jpeg(1)})) << "nothing pruned, nothing lost";

    // A file where the folder's parent should be: the folder can be neither made nor listed.
    std::ofstream(folder.path() / "missing-parent-file") << "a file, not a folder";
    // The constructor must come through a folder it cannot create, and the listing calls then give
    // empty results instead of throwing.
    FileEvidenceStore nowhere(folder.path() / "missing-parent-file" / "x", 5);
    ASSERT_FALSE(fs::is_directory(nowhere.directoryURL()));
    EXPECT_TRUE(nowhere.allItems().empty());
    EXPECT_TRUE(nowhere.recentJPEGs(3).empty());
}

TEST(EvidenceStore, DefaultFolderFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(FileEvidenceStore::defaultDirectory(), fs::path("/data/home/Brelt/Evidence"));
    // The variable is put back as it was, including being unset, since it belongs to the whole
    // process and later tests would see the change.
    old ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

// Returns whatever a test placed in latest and buffer. The fields are public so that tests can
// change them between shots.
class FakeCamera final : public StillCapturing {
public:
    bool isAvailable() const override { return available; }
    std::optional<Bytes> captureStill() override {
        // Counted before the result is known, so attempts that yield no picture count too.
        ++captures;
        return latest;
    }
    std::vector<TimestampedStill> bufferedStills() override { return buffer; }
    void clearBufferedStills() override { buffer.clear(); }
    bool available = true;
    std::optional<Bytes> latest;
    std::vector<TimestampedStill> buffer;
    int captures = 0;
};

// Keeps items in memory in the order they were saved, and answers with the name the file store
// would use, without touching the disk.
class RecordingStore final : public EvidenceStoring {
public:
    std::optional<fs::path> save(const EvidenceItem& item) override {
        saved.push_back(item);
        return fs::path(FileEvidenceStore::fileName(item));
    }
    std::vector<fs::path> allItems() const override { return {}; }
    std::vector<Bytes> recentJPEGs(int) const override { return {}; }
    const fs::path& directoryURL() const override { return dir; }
    std::vector<EvidenceItem> saved;
    fs::path dir;
};

// Holds the clock, camera and store that make() hands to the response, so a test can drive the
// inputs and inspect the results from outside. Several responses made from one rig share all
// three.
struct SnapshotRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<SnapshotResponse> make(int shots = 3, double interval = 2.0) {
        return std::make_shared<SnapshotResponse>(camera, store, shots, interval, clock);
    }
    AlarmContext context(const char* trigger) { return {TriggerID(trigger), clock->now()}; }
};

// With three shots two seconds apart, the pictures fall at 0, 2 and 4 seconds, after the buffered
// ones, which keep their own earlier capture times.
TEST(SnapshotResponse, BufferedStillsThenOneNowThenTwoAndFourSecondsLater) {
    SnapshotRig r;
    const Timestamp t0 = r.clock->now();
    r.camera->buffer = {{jpeg(1), t0 - 2s}, {jpeg(2), t0 - 1s}};
    r.camera->latest = jpeg(9);
    auto snapshot = r.make();
    EXPECT_EQ(snapshot->identifier(), "snapshot");
    EXPECT_FALSE(snapshot->isEnabled());
    snapshot->fire(r.context("motion"));
    EXPECT_TRUE(r.camera->buffer.empty()) << "buffered stills are saved once";
    ASSERT_EQ(r.store->saved.size(), 3u);
    EXPECT_EQ(r.store->saved[0], (EvidenceItem{jpeg(1), t0 - 2s, "motion"}));
    EXPECT_EQ(r.store->saved[1], (EvidenceItem{jpeg(2), t0 - 1s, "motion"}));
    EXPECT_EQ(r.store->saved[2], (EvidenceItem{jpeg(9), t0, "motion"}));
    r.clock->advance(2);
    r.clock->advance(2);
    // Ten more seconds pass to show that the schedule has ended: two buffered and three timed
    // pictures make five.
    r.clock->advance(10);
    ASSERT_EQ(r.store->saved.size(), 5u);
    EXPECT_EQ(r.store->saved[3].capturedAt, t0 + 2s);
    EXPECT_EQ(r.store->saved[4].capturedAt, t0 + 4s);
    for (const auto& item : r.store->saved) {
        EXPECT_EQ(item.trigger, "motion");
    }
}

TEST(SnapshotResponse, ScheduleVariants) {
    struct Case {
        const char* name;
        int shots;
        double interval;
        std::size_t photographs;
    };
    // The picture taken at once survives every odd setting, even a negative count. A spacing of
    // zero or NaN drops the later shots, while five shots at 0.5 seconds fall at 0, 0.5, 1, 1.5
    // and 2.
    const Case cases[] = {{"one shot", 1, 2.0, 1},
                          {"no spacing", 3, 0.0, 1},
                          {"NaN spacing", 3, std::nan(""), 1},
                          {"negative shots", -4, 2.0, 1},
                          {"five shots", 5, 0.5, 5}};
    for (const Case& c : cases) {
        SnapshotRig r;
        r.camera->latest = jpeg(1);
        auto snapshot = r.make(c.shots, c.interval);
        snapshot->fire(r.context("lid"));
        r.clock->advance(60);
        EXPECT_EQ(r.store->saved.size(), c.photographs) << c.name;
    }
}

TEST(SnapshotResponse, RefireReplacesTheScheduleAndResetCancelsIt) {
    SnapshotRig r;
    r.camera->latest = jpeg(1);
    auto snapshot = r.make();
    snapshot->fire(r.context("power"));
    // The second firing comes at 1 second, before the first one's shots at 2 and 4 seconds, so
    // these are still pending and have to be dropped. Its own later shots fall at 3 and 5.
    r.clock->advance(1);
    r.camera->buffer = {{jpeg(5), r.clock->now()}};
    snapshot->fire(r.context("lid"));
    r.clock->advance(10);
    // First firing: 1 at once. Second: its buffered still, 1 at once, 2 later. The first's later shots: none.
    ASSERT_EQ(r.store->saved.size(), 5u);
    EXPECT_EQ(r.store->saved[0].trigger, "power");
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(r.store->saved[i].trigger, "lid");
    }

    snapshot->fire(r.context("motion"));
    // The picture taken at once is already saved as the sixth; the reset cancels only the two
    // still to come.
    snapshot->reset();
    r.clock->advance(10);
    EXPECT_EQ(r.store->saved.size(), 6u);
}

TEST(SnapshotResponse, NoStillsSaveNothing) {
    SnapshotRig r;
    auto snapshot = r.make();
    snapshot->fire(r.context("power"));
    r.clock->advance(10);
    EXPECT_TRUE(r.store->saved.empty());
    // An empty capture does not end the schedule: all three attempts are made, though none gives
    // anything to save.
    EXPECT_EQ(r.camera->captures, 3);
    r.camera->available = false;
    EXPECT_FALSE(r.make()->isAvailable());
}

} // namespace
