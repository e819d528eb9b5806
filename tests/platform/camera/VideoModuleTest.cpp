// SPDX-License-Identifier: GPL-3.0-or-later
// Code the alarm loads at run time comes only from the folder fixed at build time, and only if nobody but
// root or the owner could have put it there.
#include "TempFolder.h"
#include "camera/FrameReader.h"
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelt::testing {
namespace {

namespace fs = std::filesystem;

// Checks how the folder for loadable code is chosen and which module files mayLoadModule accepts.
// The first test passes plain paths to moduleFolder. The second makes one real file that is
// accepted, then alters its path form, mode, group, folder or owner and expects the answer to
// follow. The steps share that file and folder, so each mode is put back before the next check, or
// a refusal could have two causes.
TEST(VideoModule, TheFolderIsTheBuildsForItsOwnBinariesElseTheInstalledOne) {
    const fs::path build = "/home/dev/brelt/build";
    const fs::path installed = "/usr/lib/x86_64-linux-gnu/brelt";
    EXPECT_EQ(moduleFolder(build / "brelt", build, installed), build);
    EXPECT_EQ(moduleFolder(build / "tests" / "brelt_platform_tests", build, installed), build);
    EXPECT_EQ(moduleFolder("/usr/bin/brelt", build, installed), installed);
    // The text of this path begins with the build folder's, so a plain string prefix test would
    // wrongly match; whole path components must be compared.
    EXPECT_EQ(moduleFolder("/home/dev/brelt/build-copy/brelt", build, installed), installed);
    EXPECT_EQ(moduleFolder("/tmp/brelt", build, installed), installed);
}

TEST(VideoModule, OnlyAModuleNobodyElseCouldHaveChangedIsLoaded) {
    TempFolder dir;
    const fs::path folder = dir.path() / "lib";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path module = folder / "brelt-video.so";
    ASSERT_FALSE(writeFileAtomically(module,
                                     std::string_view("\\x7f"
                                                      "ELF"),
                                     0644));
    ::chmod(module.c_str(), 0644);
    EXPECT_TRUE(mayLoadModule(module));
    // This names the same file that was just accepted, so only the form of the path can cause the
    // refusal.
    EXPECT_FALSE(mayLoadModule(fs::relative(module, fs::current_path()))) << "never a relative path";
    EXPECT_FALSE(mayLoadModule(folder / "missing.so"));
    const fs::path link = folder / "link.so";
    fs::create_symlink(module, link);
    EXPECT_FALSE(mayLoadModule(link)) << "never through a link";
    ::chmod(module.c_str(), 0664);
    // Writable by the group: only where the group is the user's private one (a umask of 002).
    const group* own = ::getgrgid(::getgid());
    const passwd* user = ::getpwuid(::getuid());
    // Either lookup may return null, and then the group counts as shared and a refusal is
    // expected. Private means the user's primary group, bearing the user's name, with no listed
    // members.
    const bool ownGroupIsPrivate = own != nullptr && user != nullptr && user->pw_gid == ::getgid() &&
                                   std::string(own->gr_name) == user->pw_name &&
                                   (own->gr_mem == nullptr || own->gr_mem[0] == nullptr);
    // An owner of -1 leaves the owner unchanged.
    ASSERT_EQ(::chown(module.c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
    EXPECT_EQ(mayLoadModule(module), ownGroupIsPrivate) << "group-writable, the user's own group";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(module.c_str(), static_cast<uid_t>(-1), 65534), 0);
        EXPECT_FALSE(mayLoadModule(module)) << "group-writable, a shared group";
        ASSERT_EQ(::chown(module.c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
    }
    ::chmod(module.c_str(), 0646);
    // Mode 0646 takes the group's write bit away again, so the refusal comes from the bit for
    // others alone.
    EXPECT_FALSE(mayLoadModule(module)) << "writable by anybody";
    ::chmod(module.c_str(), 0644);
    ::chmod(folder.c_str(), 0777);
    // The file is back at 0644, but write access to its folder is enough to swap it for another.
    EXPECT_FALSE(mayLoadModule(module)) << "in a folder anybody may write";
    ::chmod(folder.c_str(), 0755);
    if (::geteuid() == 0) {
        // Somebody else's file.
        ASSERT_EQ(::chown(module.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(mayLoadModule(module));
    }
}

} // namespace
} // namespace brelt::testing
