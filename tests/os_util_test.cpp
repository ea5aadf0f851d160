/*
 * Tests the Linux side of OSUtil. configRetName maps numeric codes to names, and wstringToString
 * turns wide text into UTF-8. enumSerialPorts and restartRAZ are run against a throwaway
 * sysfs-like tree built by SysfsTree, so no real devices are touched. restartRAZ writes 0, then 1,
 * to the authorized file of each matching USB device through an injected attribute writer. It
 * keeps its outcome in OSUtil's static result fields, which the RestartRAZ fixture checks after
 * each call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "OSUtil.h"

namespace fs = std::filesystem;

namespace {

// Codes 0 to 60 map to names, and anything above 60 gives "unknown". The OSUtil constants must
// agree with the numeric codes listed above them.
TEST(ConfigRetName, NamesTheCodes) {
    struct Case { std::uint32_t code; const char *name; } cases[] = {
        {0, "CR_OK"},
        {1, "CR_DEFAULT"},
        {2, "CR_OUT_OF_MEMORY"},
        {5, "CR_INVALID_DEVNODE"},
        {10, "CR_DEVNODE_HAS_REQS"},
        {13, "CR_NO_SUCH_DEVNODE"},
        {16, "CR_ALREADY_SUCH_DEVNODE"},
        {19, "CR_FAILURE"},
        {26, "CR_BUFFER_SMALL"},
        {51, "CR_ACCESS_DENIED"},
        {59, "CR_INVALID_STRUCTURE_SIZE"},
        {60, "NUM_CR_RESULTS"},
        {61, "unknown"},
        {0xFFFFFFFFu, "unknown"},
        {OSUtil::CR_SUCCESS, "CR_OK"},
        {OSUtil::CR_NO_SUCH_DEVNODE, "CR_NO_SUCH_DEVNODE"},
        {OSUtil::CR_FAILURE, "CR_FAILURE"},
        {OSUtil::CR_ACCESS_DENIED, "CR_ACCESS_DENIED"},
    };
    for (const auto &c : cases) EXPECT_STREQ(configRetName(c.code), c.name) << c.code;
}

// The cases cover the edges of the 1-, 2-, 3- and 4-byte UTF-8 forms and an embedded NUL kept by
// length. Lone surrogates, values above 0x10FFFF and negative values each turn into U+FFFD, and a
// following character survives.
TEST(WstringToString, WideTextToUtf8) {
    struct Case { std::wstring wide; std::string narrow; } cases[] = {
        {L"", ""},
        {L"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {L"串口3", "串口3"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        // A surrogate pair in two wide characters is one character.
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        // What is no Unicode scalar becomes U+FFFD.
        {std::wstring{wchar_t(0xD800)}, "\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0xDE00), L'x'}, "\xEF\xBF\xBDx"},
        {std::wstring{wchar_t(0xD83D), L'x'}, "\xEF\xBF\xBDx"},
        {std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD"},
        {std::wstring{wchar_t(-1)}, "\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
        {std::wstring{wchar_t(0x7F), wchar_t(0x80), wchar_t(0x7FF), wchar_t(0x800), wchar_t(0xFFFF)},
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const auto &c : cases) EXPECT_EQ(wstringToString(c.wide), c.narrow);
}

// A sysfs-like tree in a temporary folder, laid out as the kernel does:
// class and bus entries are links into sys/devices.
class SysfsTree {
public:
    // mkdtemp replaces the XXXXXX in the writable array. If it fails, the EXPECT records the
    // failure and root_ stays empty.
    SysfsTree() {
        char pattern[] = "/tmp/znt-sysfs-XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root_ = made ? made : "";
        fs::create_directories(sys() / "devices");
    }
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    ~SysfsTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path sys() const { return root_ / "sys"; }

    // Entries under class/tty are links into devices/tty. Only a tty with a device link counts as
    // a serial port, so withDevice false mimics consoles and virtual terminals.
    void addTty(const std::string &name, bool withDevice) {
        fs::path dir = sys() / "devices" / "tty" / name;
        fs::create_directories(dir);
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directory_symlink(dir, sys() / "class" / "tty" / name);
        if (withDevice) {
            fs::path device = sys() / "devices" / "port" / name;
            fs::create_directories(device);
            fs::create_directory_symlink(device, dir / "device");
        }
    }

    // A null vendor or product leaves that id file missing. authorized starts as "1", and the
    // device is also linked from bus/usb/devices.
    void addUsbDevice(const std::string &name, const char *vendor, const char *product) {
        fs::path dir = usbDir(name);
        fs::create_directories(dir);
        if (vendor) write(dir / "idVendor", std::string(vendor) + "\n");
        if (product) write(dir / "idProduct", std::string(product) + "\n");
        write(dir / "authorized", "1\n");
        fs::create_directories(sys() / "bus" / "usb" / "devices");
        fs::create_directory_symlink(dir, sys() / "bus" / "usb" / "devices" / name);
    }
    void addReader(const std::string &name) { addUsbDevice(name, "0400", "9665"); }

    // The device is unplugged: the kernel drops its folder and its link.
    void unplug(const std::string &name) {
        fs::remove_all(usbDir(name));
        fs::remove(sys() / "bus" / "usb" / "devices" / name);
    }

    fs::path authorized(const std::string &name) const { return usbDir(name) / "authorized"; }

    // Returns the whole file, or an empty string if it cannot be opened.
    std::string read(const fs::path &file) const {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the file's contents, creating the file if needed.
    static void write(const fs::path &file, const std::string &text) { std::ofstream(file) << text; }

private:
    // Every USB device sits under one usb1 folder, whatever its name.
    fs::path usbDir(const std::string &name) const { return sys() / "devices" / "usb1" / name; }
    fs::path root_;
};

// The order is natural: ttyS2 comes before ttyS10, and ttyACM before ttyS. A '!' in the kernel
// name becomes '/' in the device path. Ttys without a device link are left out, the second field
// is empty, and the stale entry is replaced.
TEST(EnumSerialPorts, ListsTtysWithADeviceInNaturalOrder) {
    SysfsTree tree;
    for (const char *name : {"ttyS10", "ttyUSB0", "ttyS2", "ttyS0", "ttyACM1", "ttyX!0"})
        tree.addTty(name, true);
    for (const char *name : {"tty0", "tty1", "console", "ptmx"}) tree.addTty(name, false);

    SerialPortList ports = {{"stale", "entry"}};
    EXPECT_TRUE(enumSerialPorts(ports, tree.sys().string(), "/dev"));
    SerialPortList expected = {{"/dev/ttyACM1", ""}, {"/dev/ttyS0", ""},    {"/dev/ttyS2", ""},
                               {"/dev/ttyS10", ""},  {"/dev/ttyUSB0", ""}, {"/dev/ttyX/0", ""}};
    EXPECT_EQ(ports, expected);

    // The /dev root is a parameter too; a second call gives the same list.
    EXPECT_TRUE(enumSerialPorts(ports, tree.sys().string(), "/devroot"));
    ASSERT_EQ(ports.size(), expected.size());
    EXPECT_EQ(ports.front().first, "/devroot/ttyACM1");
}

// When the tty class exists but lists no port, the call returns false and empties the list.
TEST(EnumSerialPorts, NoPortsClearsTheList) {
    SysfsTree tree;
    tree.addTty("tty0", false);
    SerialPortList ports = {{"/dev/ttyS0", ""}};
    EXPECT_FALSE(enumSerialPorts(ports, tree.sys().string()));
    EXPECT_TRUE(ports.empty());
}

// Without class/tty the list is left untouched, and the return follows whether it holds entries:
// false when empty, true when it still has the one entry put in before the call.
TEST(EnumSerialPorts, WithoutTheTtyClassTheListStaysAsItWas) {
    SysfsTree tree;
    SerialPortList ports;
    EXPECT_FALSE(enumSerialPorts(ports, tree.sys().string()));
    EXPECT_TRUE(ports.empty());
    ports = {{"/dev/ttyS0", ""}};
    EXPECT_TRUE(enumSerialPorts(ports, tree.sys().string()));
    EXPECT_EQ(ports.size(), 1u);
}

// Records each write and hands it to the real writer, unless a failure is
// set for that write.
struct RecordingWriter {
    struct Write { std::string device; std::string text; };
    std::vector<Write> writes;
    // A matching write returns this errno and never reaches the file.
    std::map<std::string, int> failures;  // "device/text" -> errno
    // Runs before the failure check, so it can change the tree, for example to unplug a device
    // during a restart.
    std::function<void(const std::string &device, const std::string &text)> before;

    // The device is the folder that holds the attribute file. Each write is recorded first, even
    // one set to fail, so sequence() shows the attempts in order.
    OSUtil::AttributeWriter writer() {
        return [this](const std::string &path, std::string_view text) {
            std::string device = fs::path(path).parent_path().filename().string();
            writes.push_back({device, std::string(text)});
            if (before) before(device, std::string(text));
            auto it = failures.find(device + "/" + std::string(text));
            if (it != failures.end()) return it->second;
            return OSUtil::writeAttribute(path, text);
        };
    }
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto &w : writes) out.push_back(w.device + "=" + w.text);
        return out;
    }
};

class RestartRAZ : public ::testing::Test {
protected:
    // Runs restartRAZ over the temporary tree with the recording writer, so every write can be
    // checked.
    bool restart() { return OSUtil::restartRAZ(tree.sys().string(), recorder.writer()); }
    // The results sit in static fields of OSUtil. They are read after the call, because the return
    // value alone does not give the code or the device.
    void expectFailure(int code, const std::string &name, const std::string &instanceId) {
        EXPECT_EQ(OSUtil::restartResultCode, code);
        EXPECT_EQ(OSUtil::restartResultName, name);
        EXPECT_EQ(OSUtil::restartInstanceId, instanceId);
    }
    void expectSuccess(const std::string &instanceId) {
        EXPECT_EQ(OSUtil::restartResultCode, 0);
        EXPECT_EQ(OSUtil::restartResultName, "");
        EXPECT_EQ(OSUtil::restartInstanceId, instanceId);
    }
    SysfsTree tree;
    RecordingWriter recorder;
    znt::test::LogCapture log;
};

// The reader is removed (0) and set up again (1). The authorized file ends as "1" with no newline,
// and the three info lines mirror the removal and set-up steps.
TEST_F(RestartRAZ, RestartsAPresentReader) {
    tree.addReader("1-2");
    EXPECT_TRUE(restart());
    expectSuccess("1-2");
    EXPECT_EQ(recorder.sequence(), (std::vector<std::string>{"1-2=0", "1-2=1"}));
    EXPECT_EQ(tree.read(tree.authorized("1-2")), "1");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
        "[info] [OSUtil::restartRAZ] CM_Get_Device_Interface_Property() Index : 1, return :0, 1-2",
        "[info] [OSUtil::restartRAZ] CM_Query_And_Remove_SubTree() return :0, CR_OK",
        "[info] [OSUtil::restartRAZ] CM_Setup_DevNode() return :0, CR_OK",
    }));
}

// Other ids, an id file that is missing, and a name with a colon (an interface) are all skipped.
// With no reader found, the call fails quietly with code 0, no writes and no log lines.
TEST_F(RestartRAZ, NoReaderDeviceIsAQuietFailure) {
    tree.addUsbDevice("usb1", "1d6b", "0002");     // root hub
    tree.addUsbDevice("1-3", "0483", "5751");      // another device
    tree.addUsbDevice("1-2:1.0", nullptr, nullptr); // an interface
    tree.addUsbDevice("1-4", "0400", nullptr);      // unreadable ids
    EXPECT_FALSE(restart());
    expectFailure(0, "CR_OK", "");
    EXPECT_TRUE(recorder.writes.empty());
    EXPECT_TRUE(log.lines().empty());
}

// With no bus/usb/devices at all, the call behaves as if no reader were found.
TEST_F(RestartRAZ, NoUsbBusIsNoReader) {
    EXPECT_FALSE(restart());
    expectFailure(0, "CR_OK", "");
    EXPECT_TRUE(log.lines().empty());
}

// A file in place of the device folder cannot be listed. That gives code 19 and an error line
// before any reader is sought.
TEST_F(RestartRAZ, UnreadableDeviceListFails) {
    fs::create_directories(tree.sys() / "bus" / "usb");
    SysfsTree::write(tree.sys() / "bus" / "usb" / "devices", "not a folder");
    EXPECT_FALSE(restart());
    expectFailure(19, "CR_FAILURE", "");
    EXPECT_TRUE(log.contains("[error] [OSUtil::restartRAZ] CM_Get_Device_Interface_List() return :19, CR_FAILURE"));
}

// Readers are handled in natural order: 1-2, then 1-10, then 2-1.3. The interface 1-2:1.0 is
// skipped even though its ids match. The instance id is the last reader's, and it was the third
// one found.
TEST_F(RestartRAZ, HandlesEveryReaderInNaturalOrder) {
    tree.addReader("1-10");
    tree.addReader("2-1.3");
    tree.addUsbDevice("1-3", "0483", "5751");
    tree.addReader("1-2");
    tree.addUsbDevice("1-2:1.0", "0400", "9665");
    EXPECT_TRUE(restart());
    expectSuccess("2-1.3");
    EXPECT_EQ(recorder.sequence(),
              (std::vector<std::string>{"1-2=0", "1-2=1", "1-10=0", "1-10=1", "2-1.3=0", "2-1.3=1"}));
    EXPECT_TRUE(log.contains("Index : 3, return :0, 2-1.3"));
}

// While 1-1 is being handled, 1-2 is unplugged. 1-2 was still listed (Index 2) but cannot be found
// afterwards. That gives one warning with code 13, and the call still succeeds because 1-1
// restarted.
TEST_F(RestartRAZ, AReaderUnpluggedMeanwhileIsAWarning) {
    tree.addReader("1-1");
    tree.addReader("1-2");
    recorder.before = [this](const std::string &device, const std::string &) {
        if (device == "1-1") tree.unplug("1-2");
    };
    EXPECT_TRUE(restart());
    expectSuccess("1-1");
    EXPECT_EQ(recorder.sequence(), (std::vector<std::string>{"1-1=0", "1-1=1"}));
    EXPECT_TRUE(log.contains("Index : 2, return :0, 1-2"));
    EXPECT_EQ(log.count("[warning] [OSUtil::restartRAZ] CM_Locate_DevNode() return :13, CR_NO_SUCH_DEVNODE"), 1u);
}

// 1-1 fails at removal with 51, and that failure is logged. 1-2 is gone by the time its turn
// comes, so the stored result is the last reader's: 13 and "1-2".
TEST_F(RestartRAZ, TheLastCallGivesTheFailureCode) {
    // The first reader refuses, the second goes away meanwhile.
    tree.addReader("1-1");
    tree.addReader("1-2");
    recorder.failures["1-1/0"] = EACCES;
    recorder.before = [this](const std::string &, const std::string &) { tree.unplug("1-2"); };
    EXPECT_FALSE(restart());
    expectFailure(13, "CR_NO_SUCH_DEVNODE", "1-2");
    EXPECT_TRUE(log.contains("[error] [OSUtil::restartRAZ] CM_Query_And_Remove_SubTree() return :51, CR_ACCESS_DENIED"));
}

// EACCES and EPERM map to 51; ENODEV and ENOENT map to 13; any other errno maps to 19. A failure
// at step 1 means step 0 already succeeded, which is why a removal line with code 0 must appear.
TEST_F(RestartRAZ, WriteErrorsKeepTheirConfigRetNames) {
    struct Case { int error; int code; const char *name; } cases[] = {
        {EACCES, 51, "CR_ACCESS_DENIED"}, {EPERM, 51, "CR_ACCESS_DENIED"},
        {ENODEV, 13, "CR_NO_SUCH_DEVNODE"}, {ENOENT, 13, "CR_NO_SUCH_DEVNODE"},
        {EIO, 19, "CR_FAILURE"}, {EBUSY, 19, "CR_FAILURE"}, {EINVAL, 19, "CR_FAILURE"},
    };
    tree.addReader("1-2");
    for (const auto &c : cases) {
        for (const char *step : {"0", "1"}) {
            recorder.failures = {{std::string("1-2/") + step, c.error}};
            log.clear();
            EXPECT_FALSE(restart()) << c.error << " at " << step;
            expectFailure(c.code, c.name, "1-2");
            std::string call = std::string(step) == "0" ? "CM_Query_And_Remove_SubTree()" : "CM_Setup_DevNode()";
            EXPECT_TRUE(log.contains("[error] [OSUtil::restartRAZ] " + call + " return :" +
                                     std::to_string(c.code) + ", " + c.name))
                << c.error << " at " << step;
        }
    }
    // After a failed set-up the removal was done and logged.
    EXPECT_TRUE(log.contains("[info] [OSUtil::restartRAZ] CM_Query_And_Remove_SubTree() return :0, CR_OK"));
}

// One reader restarting is enough for true. The instance id is that of the reader that succeeded,
// whichever of the two failed.
TEST_F(RestartRAZ, OneRestartIsEnough) {
    tree.addReader("1-1");
    tree.addReader("1-2");
    recorder.failures["1-1/1"] = EIO;
    EXPECT_TRUE(restart());
    expectSuccess("1-2");

    recorder.failures = {{"1-2/0", EACCES}};
    EXPECT_TRUE(restart());
    expectSuccess("1-1");
}

// Opening a folder for writing fails for every user, so this real write error maps to code 19.
TEST_F(RestartRAZ, RealWriteErrors) {
    // Works as root too: no one can open a folder for writing.
    tree.addReader("1-2");
    fs::remove(tree.authorized("1-2"));
    fs::create_directory(tree.authorized("1-2"));
    EXPECT_FALSE(restart());
    expectFailure(19, "CR_FAILURE", "1-2");
}

// A read-only authorized file gives EACCES, which maps to 51. Root could still write the file, so
// the test is skipped for root.
TEST_F(RestartRAZ, RealPermissionDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    tree.addReader("1-2");
    fs::permissions(tree.authorized("1-2"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(restart());
    expectFailure(51, "CR_ACCESS_DENIED", "1-2");
}

// Each call starts from fresh results. After the reader is unplugged, the failure shows code 0 and
// an empty instance id, not the earlier values.
TEST_F(RestartRAZ, ResultsAreResetByEachCall) {
    tree.addReader("1-2");
    recorder.failures = {{"1-2/0", EACCES}};
    EXPECT_FALSE(restart());
    recorder.failures.clear();
    EXPECT_TRUE(restart());
    expectSuccess("1-2");
    tree.unplug("1-2");
    EXPECT_FALSE(restart());
    expectFailure(0, "CR_OK", "");
}

} // namespace
