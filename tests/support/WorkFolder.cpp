/*
 * Creates a unique temporary folder, makes it the process's working directory with empty
 * sys/class/tty and dev trees, and the destructor restores the earlier directory and deletes the
 * folder. Every other method builds its paths from path_, so they still work if the working
 * directory later changes.
 */
#include "WorkFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace znt::test {

WorkFolder::WorkFolder() : previous_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "znt-work-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then names the created
    // folder; on failure it throws before the working directory changes.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Its real path: the desk program opens its files by the real path of
    // its folder, whatever links lead to the temporary folder.
    path_ = fs::canonical(pattern);
    fs::create_directories(path_ / "sys" / "class" / "tty");
    fs::create_directories(path_ / "dev");
    fs::current_path(path_);
}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    // The error_code overloads keep the destructor from throwing.
    fs::current_path(previous_, ignored);
    // Restores the owner's rights on the folder itself, in case a test took them away, so that
    // remove_all can get in.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void WorkFolder::write(const std::string &name, const std::string &content) const {
    // Creates missing parent folders first, so a name like "a/b.txt" works.
    fs::create_directories((path_ / name).parent_path());
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string WorkFolder::read(const std::string &name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // A missing file gives an empty string, not an error.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WorkFolder::addSerialPort(const std::string &name, const std::string &target) const {
    const fs::path device = path_ / "sys" / "devices" / name;
    fs::create_directories(device);
    fs::create_directories(path_ / "sys" / "class" / "tty" / name);
    // The device link points at the absolute sys/devices/NAME path.
    fs::create_directory_symlink(device, path_ / "sys" / "class" / "tty" / name / "device");
    fs::create_symlink(target, path_ / "dev" / name);
}

} // namespace znt::test
