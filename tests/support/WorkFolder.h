// A fresh folder that is the process's working directory while it lives,
// with a fixture sysfs tree and device folder for serial ports, so that a
// program's settings, logs and port list never touch the machine's own.
//
//   WorkFolder work;                               // cwd is now work.path()
//   work.write("Config.ini", "[Setting]\n...");
//   work.addSerialPort("ttyUSB0", sim.path());     // work.devRoot() + "/ttyUSB0" -> the pty
#pragma once

#include <filesystem>
#include <string>

namespace znt::test {

class WorkFolder {
public:
    WorkFolder();
    // Goes back to the previous working directory and removes the folder.
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string sysRoot() const { return (path_ / "sys").string(); }
    std::string devRoot() const { return (path_ / "dev").string(); }
    std::string keyFile() const { return (path_ / "client.key").string(); }

    // Writes a file under the folder (relative name), replacing it.
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    // A real serial port as sysfs lists it: class/tty/NAME with a device
    // link, and devRoot/NAME a link to target (a pty's slave side).
    void addSerialPort(const std::string &name, const std::string &target) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

} // namespace znt::test
