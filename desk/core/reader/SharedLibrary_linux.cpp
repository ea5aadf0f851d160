#include "SharedLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include "FolderTrust.h"

namespace porvan {
namespace {

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

bool SharedLibrary::open(const std::filesystem::path &path) {
    close();
    error_.clear();
    refusal_.clear();
    // A path with a slash is never looked up elsewhere; RTLD_NOW makes a
    // library with unresolved dependencies fail here, not at a later call.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string full = ec ? path.string() : absolute.string();
    // dlopen blocks for ever on a FIFO: the library (or what its link leads
    // to, as a versioned vendor library's name does) must be a regular file,
    // and one that nobody but this user or root can have written.
    std::string why;
    int fd = openTrustedCode(full, why, &refusal_);
    if (fd < 0) {
        error_ = why;
        return false;
    }
    // What is loaded is the file just checked: dlopen by the descriptor's
    // name, never by the path again (which could lead elsewhere by now).
    handle_ = ::dlopen(descriptorName(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *e = ::dlerror();
        error_ = e ? e : "dlopen failed";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SharedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    if (fd_ < 0) return;
    // The loader matches a name before it opens anything: while the library
    // stays loaded (another handle holds it), its descriptor's number must
    // not go to another file, so the descriptor is then kept.
    if (void *still = ::dlopen(descriptorName(fd_).c_str(), RTLD_LAZY | RTLD_NOLOAD)) ::dlclose(still);
    else ::close(fd_);
    fd_ = -1;
}

void *SharedLibrary::symbol(const char *name) const {
    if (!handle_) return nullptr;
    return ::dlsym(handle_, name);
}

} // namespace porvan
