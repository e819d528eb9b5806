// SPDX-License-Identifier: GPL-3.0-or-later
// The program: the tray icon first, with only what showing it takes, and then the application (a module with
// the services, the model and the panel, whose libraries take longer to load than the icon takes to show).
#include "FirstTray.h"
#include "common/ProcessIdentity.h"
#include "common/TrustedModule.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#ifndef BRELT_VERSION
#define BRELT_VERSION "0"
#endif

namespace {

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool listed(const char* list, const char* item) {
    if (list == nullptr) {
        return false;
    }
    const std::string text = list;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (text.compare(start, end - start, item) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// GNOME on Wayland with Xwayland at hand, and no platform chosen by the owner.
bool choosesXwayland(const char* desktop, const char* sessionType, const char* display,
                     const char* platform) {
    return listed(desktop, "GNOME") && sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0 &&
           display != nullptr && *display != '\0' && (platform == nullptr || *platform == '\0');
}

using ApplicationMain = int (*)(brelt::ui::FirstTray*);

// The application's module, from the folder fixed at build time and only when it can be trusted.
ApplicationMain loadApplication(std::string& problem) {
    const std::filesystem::path file =
        brelt::moduleFolder(brelt::ownProgram(), BRELT_BUILD_FOLDER, BRELT_INSTALLED_MODULE_FOLDER) /
        "brelt-app.so";
    return reinterpret_cast<ApplicationMain>(
        brelt::loadTrustedSymbol(file, "brelt_application_main", problem));
}

} // namespace

int main(int argc, char** argv) {
    using namespace brelt;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Brelt %s\n", BRELT_VERSION);
            return 0;
        }
    }
    // Without a display Qt would abort with a plugin error; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fputs("brelt: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
                   "Brelt lives in the desktop tray; start it from a desktop session.\n",
                   stderr);
        return 2;
    }
    // On GNOME under Wayland a native Wayland window cannot say where it goes and the shell opens the panel
    // in the far corner from the tray icon; through Xwayland it opens next to the icon. The owner's own
    // choice of platform stands.
    if (choosesXwayland(std::getenv("XDG_CURRENT_DESKTOP"), std::getenv("XDG_SESSION_TYPE"),
                        std::getenv("DISPLAY"), std::getenv("QT_QPA_PLATFORM"))) {
        // Falls back to Wayland where Xwayland turns the connection away.
        ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelt"));
    QApplication::setApplicationVersion(QStringLiteral(BRELT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.tavrinel.Brelt"));
    QApplication::setQuitOnLastWindowClosed(false);

    // The icon at once, unless a Brelt already holds the bus name: that one is asked to show its panel, and
    // this start ends without an icon coming and going.
    std::optional<ui::FirstTray> shown;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !bus.interface()->isServiceRegistered(QStringLiteral("com.tavrinel.Brelt"))) {
        shown = ui::showFirstTray();
    }
    std::string problem;
    const ApplicationMain run = loadApplication(problem);
    if (run == nullptr) {
        std::fprintf(stderr, "brelt: Brelt is not installed completely: %s. Reinstall the package.\n",
                     problem.c_str());
        return 1;
    }
    return run(shown ? &*shown : nullptr);
}
