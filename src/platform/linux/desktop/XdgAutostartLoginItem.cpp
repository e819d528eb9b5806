// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/XdgAutostartLoginItem.h"

#include "common/AtomicFile.h"
#include "common/XdgPaths.h"

#include <sstream>

#include <unistd.h>

namespace brelt {

namespace fs = std::filesystem;

namespace {

fs::path runningBinary() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : XdgAutostartLoginItem::programPath(self.string());
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first argument of an Exec value, with the quoting and escapes of execArgument undone.
std::string firstExecArgument(const std::string& value) {
    // The key's own escapes first ("\\" stands for one backslash, "\n" for a line break…), then the
    // argument's quoting.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 >= value.size()) {
            unescaped += value[i];
            continue;
        }
        const char next = value[i + 1];
        const char* replaced = next == '\\'  ? "\\"
                               : next == 'n' ? "\n"
                               : next == 't' ? "\t"
                               : next == 'r' ? "\r"
                                             : nullptr;
        if (replaced == nullptr) {
            unescaped += value[i];
            continue;
        }
        unescaped += replaced;
        ++i;
    }
    std::string argument;
    if (!unescaped.empty() && unescaped.front() == '"') {
        for (std::size_t i = 1; i < unescaped.size() && unescaped[i] != '"'; ++i) {
            if (unescaped[i] == '\\' && i + 1 < unescaped.size()) {
                ++i;
            }
            argument += unescaped[i];
        }
    } else {
        argument = unescaped.substr(0, unescaped.find(' '));
    }
    std::string result;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        result += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') {
            ++i;
        }
    }
    return result;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path program, fs::path autostartFolder)
    : program_(program.empty() ? runningBinary() : std::move(program))
    , folder_(autostartFolder.empty() ? xdgDirectory("XDG_CONFIG_HOME", ".config") / "autostart"
                                      : std::move(autostartFolder)) {}

fs::path XdgAutostartLoginItem::programPath(const std::string& procExe) {
    // A binary replaced by a package upgrade while it runs reads as "<path> (deleted)"; the path is still
    // where the new one is.
    const std::string deleted = " (deleted)";
    if (procExe.size() > deleted.size() && procExe.ends_with(deleted)) {
        return procExe.substr(0, procExe.size() - deleted.size());
    }
    return procExe;
}

std::string XdgAutostartLoginItem::execArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%'; // a field code otherwise
        }
    }
    quoted += '"';
    // The value's own escapes: a backslash is written twice, and a line break, tab or carriage return in the
    // path as \n, \t, \r (written as they are, they would end the line and start a key of the path's
    // choosing).
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string XdgAutostartLoginItem::entry(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brelt\n"
           "Comment=Laptop anti-theft alarm\n"
           "Exec=" +
           execArgument(program.string()) +
           "\n"
           "Icon=com.tavrinel.Brelt\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    const auto bytes = readWholeFile(file());
    if (!bytes) {
        return LoginItemStatus::notRegistered;
    }
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    std::string line;
    bool inMainGroup = false;
    std::string exec;
    bool switchedOff = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") {
            return LoginItemStatus::notRegistered;
        }
        if (key == "Exec") {
            exec = value;
        }
        // GNOME's start-up settings (and tools that copy them) switch an entry off this way and keep it.
        if (key == "X-GNOME-Autostart-enabled" && value == "false") {
            switchedOff = true;
        }
    }
    const std::string program = firstExecArgument(exec);
    if (program.empty() || (program.front() == '/' && ::access(program.c_str(), X_OK) != 0)) {
        return LoginItemStatus::notFound;
    }
    return switchedOff ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
}

Expected<void, std::error_code> XdgAutostartLoginItem::registerItem() {
    if (program_.empty()) {
        return unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        return unexpected(ec);
    }
    if (auto failed = writeFileAtomically(file(), entry(program_), 0644)) {
        return unexpected(failed);
    }
    return {};
}

Expected<void, std::error_code> XdgAutostartLoginItem::unregisterItem() {
    std::error_code ec;
    fs::remove(file(), ec);
    if (ec) {
        return unexpected(ec);
    }
    return {};
}

} // namespace brelt
