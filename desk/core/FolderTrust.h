// The program folder is trusted once, at start-up, before anything in it is
// loaded or opened: whoever can write a folder can plant links, libraries
// and programs in it, and whoever can rename a folder above it can swap the
// whole folder between a check and an open. So the folder's real path is
// checked whole, from / down, each folder looked into before the next name
// in it is looked up: every folder owned by root or the user running the
// program and not writable by group or others (a root-owned folder with
// the sticky bit, such as /tmp, passes on the way: others can neither
// rename nor remove what they do not own), every link followed owned by
// root or the user, and the folder itself writable by its owner alone.
// Past the check nobody else can change what its real path names, so the
// program opens its files by that path; what it loads or runs from there
// must also be a file of the user or root that nobody else can write.
#pragma once

#include <filesystem>
#include <string>

namespace porvan {

struct FolderTrust {
    bool trusted = false;
    std::filesystem::path folder; // trusted: the real path that was checked
    std::filesystem::path failed; // refused: the first folder or link that failed
    std::string notice; // for the start-up box: the folder, what was found, what to do
    std::string reason; // the same without the folder's name
    std::string detail; // for the log, with what to do
};

// Resolves folder (trailing slashes, "." and "..", links) step by step as
// above and checks it; a relative path is taken from the working folder.
FolderTrust checkFolderTrust(const std::filesystem::path &folder);

// Where a name in a trusted folder (a settings file the owner made a link)
// leads: the real path of the regular file at the end of its links, every
// step checked as the folder's are and that file's folder passing
// checkFolderTrust. Kinds: the name is no link, or its links end in nothing
// or in no regular file (the name then stands for itself); or it leads to
// `real`; or a step failed (`refusal` says which, for the log).
struct LinkTarget {
    enum Kind { Itself, Target, Refused } kind = Itself;
    std::filesystem::path real;
    std::string refusal;
};
LinkTarget resolveLinkTarget(const std::filesystem::path &name);

// What the program loads or runs (a library, a sibling program): opens it
// for reading without blocking, following a link at its name, and keeps it
// only when it is a regular file owned by the user or root that neither
// group nor others can write. -1 otherwise, with why for the log (owner or
// mode and what to do); notice, when given, gets the same in Chinese for
// the operator when the file was refused for its owner or mode.
int openTrustedCode(const std::filesystem::path &file, std::string &why, std::string *notice = nullptr);

} // namespace porvan
