// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace brelt {

// Whether the process `pid` runs the program file `program` (the same file, by device and inode, as its
// /proc/<pid>/exe). A program that a package upgrade replaced while it ran counts as the one now at its path.
// False when the process is gone or cannot be looked at.
bool runsProgram(pid_t pid, const std::filesystem::path& program);

// The file this process runs (/proc/self/exe), its " (deleted)" left off.
std::filesystem::path ownProgram();

// What /proc says the process `pid` runs, for messages; empty when it cannot be read.
std::string programOf(pid_t pid);

} // namespace brelt
