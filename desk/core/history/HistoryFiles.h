// The history's files: the side files SQLite keeps beside a database file,
// the new files a creation or conversion makes beside the history, and the
// syncs and renames that put one in place.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace porvan::historydb {

// The file and its side files, whatever is left of them.
void removeQuietly(const std::filesystem::path &file);
// A file of the history that is not used: which one, and why.
class RefusedFile : public std::runtime_error {
public:
    RefusedFile(const std::filesystem::path &file, const std::string &why, std::string reason);
    std::filesystem::path file;
    std::string reason; // for the start-up box
};

// The history's folder must pass the program folder's check (throws
// RefusedFile naming the folder or link that failed), and be given by the
// real path that was checked.
void checkHistoryFolder(const std::filesystem::path &file);
// The history file (when there is one) and its side files must be regular
// files of this user: a link, anything else, or a file of another user is
// refused (throws RefusedFile), never written. Such a file of this user that
// group or others may read or write (an earlier build's) is narrowed to
// 0600, which the log says.
void checkHistoryFiles(const std::filesystem::path &file);
// The side files alone: for a file that exists, as a conversion's new one.
void checkSideFiles(const std::filesystem::path &file);
// A new file beside `file`, empty, 0600 (it will hold personal data); no
// side file of its name may be there already.
std::filesystem::path makeNewFile(const std::filesystem::path &file);
// The new files that a start-up which did not end left beside `file`.
void removeLeftovers(const std::filesystem::path &file);
void syncPath(const std::filesystem::path &path, int flags);
void syncFolderOf(const std::filesystem::path &file);
// Moves from to to unless to exists; false when it does.
bool renameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace porvan::historydb
