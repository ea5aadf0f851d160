// An outside library loaded at run time and its entry points bound by name.
#pragma once

#include <filesystem>
#include <string>

namespace porvan {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // Loads the library from this full path (no search path); false with
    // error() set when it cannot be loaded, is no regular file, or is not
    // the user's or root's alone (openTrustedCode). The file is opened and
    // checked once, and loaded by that descriptor.
    bool open(const std::filesystem::path &path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // The entry point of that name, or null when the library lacks it.
    void *symbol(const char *name) const;
    template <typename Fn> Fn entry(const char *name) const { return reinterpret_cast<Fn>(symbol(name)); }
    // Why the last open failed.
    const std::string &error() const { return error_; }
    // For the operator, when the last open refused the file for its owner
    // or mode: which file, what was found, what to do. Empty otherwise.
    const std::string &refusal() const { return refusal_; }

private:
    void *handle_ = nullptr;
    // The checked descriptor the library was loaded by: it stays open while
    // the library is loaded, so that no other file gets its number (and so
    // the name the loader knows the library by).
    int fd_ = -1;
    std::string error_;
    std::string refusal_;
};

} // namespace porvan
