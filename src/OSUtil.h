// The agent's direct calls into the operating system: the serial ports to
// scan for a reader, the software re-plug of the reader's device, and the
// configuration manager's result names used in the restart's log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// (port name, second text) pairs; enumSerialPorts leaves the second text
// empty for the callers to fill or ignore.
using SerialPortList = std::vector<std::pair<std::string, std::string>>;

// Wide (UTF-32) text to UTF-8. Values that are no Unicode scalar become
// U+FFFD; a UTF-16 surrogate pair held in two wide characters is joined.
std::string wstringToString(const std::wstring &wide);

// Lists every tty of sysRoot/class/tty that has a device link (a real port)
// as devRoot/NAME, in natural order (ttyS2 before ttyS10). When the tty
// class cannot be read the list is left as it was. Returns whether the list
// holds any entry.
bool enumSerialPorts(SerialPortList &ports, const std::string &sysRoot = "/sys",
                     const std::string &devRoot = "/dev");

// Name of a CONFIGRET code: "CR_OK" for 0, the DEVNODE forms where a code
// has two names, "NUM_CR_RESULTS" for 60, "unknown" beyond.
const char *configRetName(std::uint32_t code);

class OSUtil {
public:
    // The CONFIGRET codes the restart reports.
    static constexpr std::uint32_t CR_SUCCESS = 0x00;
    static constexpr std::uint32_t CR_NO_SUCH_DEVNODE = 0x0D;
    static constexpr std::uint32_t CR_FAILURE = 0x13;
    static constexpr std::uint32_t CR_ACCESS_DENIED = 0x33;

    // The reader's device-interface class on Windows; on Linux the class is
    // the USB ids below.
    static constexpr const char *READER_INTERFACE_CLASS = "{FF646F81-8DEF-11D2-9449-00105A075F6B}";

    struct UsbId {
        std::uint16_t vendor;
        std::uint16_t product;
    };
    static constexpr UsbId READER_USB_IDS[] = {
        {0x0400, 0x9665}, // the reader's default HID ids
    };
    static bool isReaderUsbId(std::uint16_t vendor, std::uint16_t product);

    // Writes text to a sysfs attribute; returns 0 or the errno of the
    // failure.
    using AttributeWriter = std::function<int(const std::string &path, std::string_view text)>;
    static int writeAttribute(const std::string &path, std::string_view text);

    // Re-plugs every present USB device of the reader class by writing 0 and
    // then 1 to its "authorized" attribute, one after the other in natural
    // order of their sysfs names. True when at least one device was restarted.
    // Sets the three results below.
    static bool restartRAZ();
    static bool restartRAZ(const std::string &sysRoot, const AttributeWriter &writer = writeAttribute);

    // Left by restartRAZ for its caller (only the agent thread calls it and
    // reads these right after the call).
    // On failure the code of the last step made (0 when no reader device
    // exists); 0 on success.
    static inline int restartResultCode = 0;
    // configRetName of restartResultCode on failure; empty on success.
    static inline std::string restartResultName;
    // On success the sysfs name (e.g. "1-2") of the last device restarted; on
    // failure the last one tried, or empty.
    static inline std::string restartInstanceId;
};
