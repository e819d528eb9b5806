// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/XdgAutostartLoginItem.h"

#include "TempFolder.h"
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace brelt::testing {
namespace {

std::string readText(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// An executable stand-in for the application binary.
std::filesystem::path makeProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    (void)writeFileAtomically(path, std::string_view("#!/bin/sh\n"), 0755);
    return path;
}

TEST(XdgAutostartLoginItem, RegisterWritesAnEntryForTheBinaryAndUnregisterRemovesIt) {
    TempFolder home;
    const auto program = makeProgram(home.path() / "opt" / "brelt");
    XdgAutostartLoginItem item(program, home.path() / "autostart");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string text = readText(item.file());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(text.find("Exec=\"" + program.string() + "\"\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(item.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.unregisterItem()); // nothing left to remove is no failure
}

TEST(XdgAutostartLoginItem, ExecQuotesAwkwardPathsSoTheyReadBack) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/brelt", R"("/usr/bin/brelt")"},
        {"/home/a b/brelt", R"("/home/a b/brelt")"},
        {"/home/x\"$`/brelt", R"("/home/x\\"\\$\\`/brelt")"},
        {"/home/back\\slash/brelt", R"("/home/back\\\\slash/brelt")"},
        {"/home/100%/brelt", R"("/home/100%%/brelt")"},
        // A line break must not end the Exec line and start a key of the path's making.
        {"/home/x\nHidden=true\tX\r/brelt", R"("/home/x\nHidden=true\tX\r/brelt")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(XdgAutostartLoginItem::execArgument(c.path), c.exec);
        // The status reads the program back from the entry: it must come out as the same path.
        TempFolder home;
        const auto program = makeProgram(home.path() / c.path.substr(1));
        XdgAutostartLoginItem item(program, home.path() / "autostart");
        ASSERT_TRUE(item.registerItem());
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        const std::string text = readText(item.file());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << "one line per key";
        std::filesystem::remove(program);
        EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    }
}

// A package upgrade replaces the binary under the running application: its link reads "(deleted)", yet the
// path is the installed one, and that is what a new entry must name.
TEST(XdgAutostartLoginItem, TheInstalledPathSurvivesAnUpgrade) {
    EXPECT_EQ(XdgAutostartLoginItem::programPath("/usr/bin/brelt (deleted)"),
              std::filesystem::path("/usr/bin/brelt"));
    EXPECT_EQ(XdgAutostartLoginItem::programPath("/usr/bin/brelt"), std::filesystem::path("/usr/bin/brelt"));
    EXPECT_EQ(XdgAutostartLoginItem::programPath("/home/x/build/brelt"),
              std::filesystem::path("/home/x/build/brelt"));
}

TEST(XdgAutostartLoginItem, HiddenEntriesAndFailures) {
    TempFolder home;
    const auto program = makeProgram(home.path() / "brelt");
    XdgAutostartLoginItem item(program, home.path() / "autostart");
    ASSERT_TRUE(item.registerItem());
    // A desktop's own settings switch an entry off by hiding it.
    (void)writeFileAtomically(item.file(), readText(item.file()) + "Hidden=true\n", 0644);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // GNOME's start-up settings keep the entry and switch it off: only the owner can switch it on there.
    std::string off = readText(item.file());
    off.replace(off.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
    (void)writeFileAtomically(item.file(), off, 0644);
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
    // Switching it on from Brelt writes the entry afresh, switched on.
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    // A folder that cannot be written: both ways fail and say so.
    std::filesystem::permissions(home.path() / "autostart",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_FALSE(item.registerItem());
        EXPECT_FALSE(item.unregisterItem());
    }
    // A file in the folder's place.
    TempFolder other;
    (void)writeFileAtomically(other.path() / "autostart", std::string_view("x"));
    XdgAutostartLoginItem blocked(program, other.path() / "autostart");
    EXPECT_FALSE(blocked.registerItem());
    EXPECT_EQ(blocked.status(), LoginItemStatus::notRegistered);
}

} // namespace
} // namespace brelt::testing
