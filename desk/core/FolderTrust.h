// The program folder is trusted once, at start-up, before anything in it is
// loaded or opened: whoever can write a folder can plant links, libraries
// and programs in it, so it must be a real folder of the user running the
// program (or of root) that neither group nor others can write. Past this
// check the files in it are the owner's.
#pragma once

#include <filesystem>
#include <string>

namespace porvan {

struct FolderTrust {
    bool trusted = false;
    std::string notice; // for the start-up box: the folder, what was found, what to do
    std::string reason; // the same without the folder's name
    std::string detail; // for the log
};

FolderTrust checkFolderTrust(const std::filesystem::path &folder);

} // namespace porvan
