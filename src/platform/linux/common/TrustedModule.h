// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/UniqueFd.h"

#include <filesystem>
#include <string>

namespace brelt {

// Where Brelt's own modules (the application's, the camera's video reading) are looked for: only in a folder
// fixed when Brelt was built, never one found from the working folder or the binary's place: the build folder
// for a binary inside it (the application and the tests), else the installed library folder.
std::filesystem::path moduleFolder(const std::filesystem::path& self,
                                   const std::filesystem::path& buildFolder,
                                   const std::filesystem::path& installedFolder);
// Code loaded into the alarm must be root's or the user's own, and nobody else may change it: the file and
// its folder belong to root or the running user and are writable by nobody else (but the user's private
// group). The file is opened without following a link and checked as opened; an invalid descriptor when it
// may not be loaded.
UniqueFd openTrustedModule(const std::filesystem::path& file);
bool mayLoadModule(const std::filesystem::path& file);
// Loads the module `file` as openTrustedModule allows (what is checked is what is loaded: the open file, by
// its descriptor, never the path again; and never unloaded) and finds `symbol` in it. Null, with the reason
// in `problem`, when it may not or cannot be loaded or does not have the symbol.
void* loadTrustedSymbol(const std::filesystem::path& file, const char* symbol, std::string& problem);

} // namespace brelt
