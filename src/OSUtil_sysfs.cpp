// Linux backend of OSUtil: serial ports and reader restart through sysfs.
#include "OSUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "ZNTLog.h"

namespace fs = std::filesystem;

namespace {

// Order of names with their digit runs compared as numbers, so that ttyS2
// comes before ttyS10 and 1-2 before 1-10; plain order breaks ties.
bool naturalLess(const std::string &a, const std::string &b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9';
        bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
            std::size_t zi = i, zj = j; // skip leading zeros
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            if (ei - zi != ej - zj) return ei - zi < ej - zj;
            int cmp = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (cmp != 0) return cmp < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    return a < b;
}

std::uint32_t configRetOfErrno(int error) {
    switch (error) {
    case 0: return OSUtil::CR_SUCCESS;
    case ENOENT:
    case ENODEV: return OSUtil::CR_NO_SUCH_DEVNODE;
    case EACCES:
    case EPERM: return OSUtil::CR_ACCESS_DENIED;
    default: return OSUtil::CR_FAILURE;
    }
}

// A USB id attribute ("0400\n"); nothing when absent or not hex.
std::optional<std::uint16_t> readUsbId(const fs::path &file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 4) return std::nullopt;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// The sysfs names of the present USB devices of the reader class, in natural
// order. A machine without a USB bus has none.
std::uint32_t listReaderDevices(const fs::path &devices, std::vector<std::string> &names) {
    std::error_code ec;
    fs::directory_iterator it(devices, ec);
    if (ec) return ec.value() == ENOENT ? OSUtil::CR_SUCCESS : configRetOfErrno(ec.value());
    // Stepped with an error code: a folder that changes while it is read ends
    // the walk instead of throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry &entry = *it;
        std::string name = entry.path().filename().string();
        if (name.find(':') != std::string::npos) continue; // an interface, not a device
        auto vendor = readUsbId(entry.path() / "idVendor");
        auto product = readUsbId(entry.path() / "idProduct");
        if (vendor && product && OSUtil::isReaderUsbId(*vendor, *product)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return OSUtil::CR_SUCCESS;
}

} // namespace

bool enumSerialPorts(SerialPortList &ports, const std::string &sysRoot, const std::string &devRoot) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", ec);
    if (ec) return !ports.empty();
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Only ttys with a device behind them are ports; virtual consoles and
        // pseudo-terminals have none.
        std::error_code linkError;
        if (fs::exists(fs::symlink_status(it->path() / "device", linkError)))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    ports.clear();
    for (std::string &name : names) {
        // sysfs writes the '/' of a device name in a /dev subfolder as '!'.
        std::replace(name.begin(), name.end(), '!', '/');
        ports.emplace_back(devRoot + "/" + name, std::string());
    }
    return !ports.empty();
}

int OSUtil::writeAttribute(const std::string &path, std::string_view text) {
    // As a shell's "echo 1 > authorized" opens it; never creates a missing attribute.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) {
            error = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is gone even when close reports EINTR.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

bool OSUtil::restartRAZ() { return restartRAZ("/sys"); }

bool OSUtil::restartRAZ(const std::string &sysRoot, const AttributeWriter &writer) {
    restartResultCode = 0;
    restartResultName.clear();
    restartInstanceId.clear();

    const fs::path devices = fs::path(sysRoot) / "bus" / "usb" / "devices";
    std::vector<std::string> names;
    std::uint32_t code = listReaderDevices(devices, names);
    std::string lastId;
    int restarted = 0;
    if (code != CR_SUCCESS) {
        ZNT_ERROR("CM_Get_Device_Interface_List() return :{}, {}", code, configRetName(code));
    } else {
        int index = 0;
        for (const std::string &name : names) {
            ++index;
            lastId = name;
            ZNT_INFO("CM_Get_Device_Interface_Property() Index : {}, return :{}, {}", index, 0, name);
            const std::string authorized = (devices / name / "authorized").string();

            // Locate: the device may have gone since the list was made.
            struct stat st;
            code = configRetOfErrno(::stat(authorized.c_str(), &st) == 0 ? 0 : errno);
            if (code != CR_SUCCESS) {
                ZNT_WARN("CM_Locate_DevNode() return :{}, {}", code, configRetName(code));
                continue;
            }
            // Remove: deauthorizing unbinds the drivers of all its interfaces.
            code = configRetOfErrno(writer(authorized, "0"));
            if (code != CR_SUCCESS) {
                ZNT_ERROR("CM_Query_And_Remove_SubTree() return :{}, {}", code, configRetName(code));
                continue;
            }
            ZNT_INFO("CM_Query_And_Remove_SubTree() return :{}, {}", 0, configRetName(0));
            // Set up again: authorizing probes the drivers anew.
            code = configRetOfErrno(writer(authorized, "1"));
            if (code != CR_SUCCESS) {
                ZNT_ERROR("CM_Setup_DevNode() return :{}, {}", code, configRetName(code));
                continue;
            }
            ZNT_INFO("CM_Setup_DevNode() return :{}, {}", 0, configRetName(0));
            ++restarted;
            restartInstanceId = name;
        }
        if (restarted > 0) return true;
    }
    restartResultCode = static_cast<int>(code);
    restartResultName = configRetName(code);
    restartInstanceId = lastId;
    return false;
}
