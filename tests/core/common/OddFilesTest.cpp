// SPDX-License-Identifier: GPL-3.0-or-later
// Things that are not plain files, standing where the alarm reads plain files.
#include "common/AtomicFile.h"
#include "evidence/EvidenceStore.h"
#include "settings/JsonFilePreferences.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace brelt;
using namespace brelt::testing;
namespace fs = std::filesystem;

namespace {

// Runs `read` with a FIFO at `path`. A read that blocks on the FIFO is freed (a writer opens it) and
// reported.
template <class F>
void expectNoHang(const fs::path& path, F read) {
    // The path must not exist yet, since mkfifo fails on an existing name.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The read gets a thread of its own, so this one can give up waiting after five seconds.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        // Opening the write end releases a reader stuck in open(), and closing it gives that
        // reader an end of file. With O_NONBLOCK the open fails instead of hanging when no reader
        // is there.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        // The reader uses the caller's variables by reference, so it must have finished before
        // they go away.
        done.wait();
        FAIL() << "reading " << path << " blocked on a FIFO";
    }
    // Passes on an exception thrown by the read.
    done.get();
}

TEST(OddFiles, AFifoIsNotReadAsAFile) {
    TempFolder folder;
    expectNoHang(folder.path() / "x", [&] { EXPECT_EQ(readWholeFile(folder.path() / "x"), std::nullopt); });
}

TEST(OddFiles, AFifoNamedLikeAPhotograph) {
    TempFolder folder;
    FileEvidenceStore store(folder.path() / "Evidence", 40);
    ASSERT_TRUE(store.save({Bytes{0xff, 0xd8, 1}, Timestamp(std::chrono::seconds(1'700'000'000)), "power"}));
    // The name is dated after the saved photograph, and three are asked for where only two entries
    // exist, so the FIFO is left out for what it is and not for lack of room.
    expectNoHang(store.directoryURL() / "2099-01-01T00-00-00.000-power.jpg", [&] {
        EXPECT_EQ(store.recentJPEGs(3), (std::vector<Bytes>{Bytes{0xff, 0xd8, 1}}));
    });
}

TEST(OddFiles, AFifoInsteadOfThePreferences) {
    TempFolder folder;
    JsonFilePreferences preferences(folder.path() / "preferences.json");
    expectNoHang(preferences.file(), [&] {
        // With nothing readable the values fall back: no grace period, and for the trigger the
        // default passed in.
        EXPECT_EQ(preferences.graceSeconds(), 0);
        EXPECT_TRUE(preferences.isEnabled("power", true));
    });
}

TEST(EvidenceFolder, MadePrivateAndOursTightened) {
    TempFolder home;
    // The mask leaves the nine permission bits, so set-id and sticky bits do not disturb the
    // comparison.
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    FileEvidenceStore given(home.path() / "data" / "Brelt" / "Evidence", 40);
    EXPECT_EQ(mode(given.directoryURL()), fs::perms::owner_all);
    // The parent folder created on the way must be private too, not just the last one.
    EXPECT_EQ(mode(home.path() / "data" / "Brelt"), fs::perms::owner_all);

    // The default folder as an earlier version left it, readable by everybody.
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
    fs::create_directories(home.path() / "share" / "Brelt" / "Evidence");
    // Set explicitly, since the mode create_directories gives depends on the umask.
    fs::permissions(home.path() / "share" / "Brelt" / "Evidence", fs::perms(0755));
    FileEvidenceStore ours;
    EXPECT_EQ(mode(ours.directoryURL()), fs::perms::owner_all);
    // Later tests in this process see the same environment, so an unset variable is unset again
    // rather than left empty.
    old ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

} // namespace
