// The history's files: the side files SQLite keeps beside a database file,
// the new files a creation or conversion makes beside the history, and the
// syncs and renames that put one in place.
#pragma once

#include <filesystem>

namespace porvan::historydb {

// The file and its side files, whatever is left of them.
void removeQuietly(const std::filesystem::path &file);
// Refuses (throws) a side file that is not a regular file of this user.
void checkSideFiles(const std::filesystem::path &file);
// A new file beside `file`, empty, 0600 (it will hold personal data).
std::filesystem::path makeNewFile(const std::filesystem::path &file);
// The new files that a start-up which did not end left beside `file`.
void removeLeftovers(const std::filesystem::path &file);
void syncPath(const std::filesystem::path &path, int flags);
void syncFolderOf(const std::filesystem::path &file);
// Moves from to to unless to exists; false when it does.
bool renameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace porvan::historydb
