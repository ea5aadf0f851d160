// Starting a sibling program of the program folder (the XML import and
// backup programs, the updater).
#pragma once

#include <filesystem>
#include <string>

namespace porvan {

// Starts the program file, detached (it outlives this process), with folder
// as its working folder and no arguments. The file (or what its link leads
// to) must be a regular file of this user or root that neither group nor
// others can write (openTrustedCode); it is opened and checked once, and
// what runs is that open file, never the path looked up again. False with
// why (for the log: the owner or mode and what to do, when refused for
// them) when it could not be started.
bool startSiblingProgram(const std::filesystem::path &program, const std::filesystem::path &folder, std::string &why);

} // namespace porvan
